/*
 * Wraps the response's Hold so that a page step can run later with the page's request and login,
 * under the module lock.
 */
#include "mobile/hold_until.h"

#include <chrono>
#include <utility>

#include "platform/module_lock.h"

namespace mobile {

std::shared_ptr<platform::HoldWaker> HoldUntil(MobileRequest& page, std::int64_t until_us,
                                               HeldPageStep then) {
  // platform::Microseconds() reads the steady clock, whose time points the hold takes.
  const std::chrono::steady_clock::time_point until{std::chrono::microseconds(until_us)};
  // The page is copied because the caller's own may be gone when the hold ends.
  return page.response.Hold(
      until, [held = page, then = std::move(then)](HttpServerResponse& response) {
        if (!then) return;
        MobileRequest page{held.request, response, held.context, held.level, held.login};
        platform::ModuleLock lock;
        then(page);
      });
}

}  // namespace mobile
