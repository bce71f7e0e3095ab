/*
 * Copies the living logins out under the module lock, then calls `know` for each after that lock's
 * scope ends; one `now` serves both the filter and the remaining time.
 */
#include "app/stored_logins_first.h"

#include <ctime>
#include <vector>

#include "mobile/mobile_context.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace app {

void StoredLoginsFirst(mobile::MobileContext& context, const KnowLogin& know) {
  std::vector<mobile::LoginStore::Client> clients;
  const std::time_t now = platform::LocalNow().epoch;
  {
    const platform::ModuleLock lock;
    clients = context.Logins().LivingClients(now);
  }
  for (const auto& [address, expires] : clients) know(address, std::chrono::seconds(expires - now));
}

}  // namespace app
