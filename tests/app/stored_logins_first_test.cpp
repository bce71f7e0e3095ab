#include "app/stored_logins_first.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <string>

#include "mobile/login_level.h"
#include "mobile/mobile_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module_lock.h"

namespace mobiletest {
namespace {

using namespace std::chrono_literals;
using Known = std::map<std::string, std::chrono::seconds>;

class StoredLoginsFirstTest : public MobileFixture {
 protected:
  // What the start hands the server, by address.
  Known AtStart() {
    Known known;
    app::StoredLoginsFirst(*context_, [&known](const std::string& address, auto remaining) {
      known.emplace(address, remaining);
    });
    return known;
  }
  // The login store as a restart finds it.
  void Restart() { MakeRouter(); }

  const std::time_t start_ = platform::LocalNow().epoch;
  std::time_t now_ = start_;
  const platform::ScopedWallClock clock_{[this] { return platform::ToLocal(now_); }};
};

// At start every address that holds a living login is known for what is left of that login: the
// connection's address, never a header's. An ended login's address is not, nor that of a login
// whose line has no address, which still lets its client in.
TEST_F(StoredLoginsFirstTest, TheLivingLoginsAddressesAreKnownForWhatIsLeftOfThem) {
  Options owner{.body = std::string("pw=") + kAdminPw,
                .remote = "10.77.0.5",
                .headers = {{"X-Real-IP", "10.77.0.66"}}};
  const platform::HttpServerResponse login = Request("/", owner);
  ASSERT_EQ(login.Cookies().size(), 1u);
  const std::time_t owner_expires =
      std::chrono::system_clock::to_time_t(login.Cookies()[0].expires.value());
  std::string kept;
  {
    const platform::ModuleLock lock;
    mobile::LoginStore& store = context_->Logins();
    store.Open(20, "phone", "10.77.0.6", start_ + 3 * 86400);
    store.Open(20, "tablet", "10.77.0.8", start_ + 86400);
    kept = store.Open(10, mobile::LoginBinding(mobile::ClientKey("10.77.0.7", ""), kBrowser),
                      "10.77.0.7", start_ + 5 * 86400);
  }

  now_ = start_ + 2 * 86400;
  Known expected{{"10.77.0.5", std::chrono::seconds(owner_expires - now_)},
                 {"10.77.0.6", 24h},
                 {"10.77.0.7", 72h}};
  EXPECT_EQ(AtStart(), expected);
  Restart();
  EXPECT_EQ(AtStart(), expected);

  // A line as an older store wrote it, without its address.
  const fs::path file = KTRModule::prefsFolder() / mobile::kLoginsFileName;
  platform::WriteFileAtomic(
      file, std::regex_replace(platform::ReadFile(file), std::regex(" 10\\.77\\.0\\.7\n"), "\n"));
  Restart();
  expected.erase("10.77.0.7");
  EXPECT_EQ(AtStart(), expected);
  const Options kept_login{.cookie = kept, .remote = "10.77.0.7"};
  EXPECT_TRUE(Request("/Lumivanta", kept_login).LivingLogin());

  // Saved again, the store is still the owner's alone.
  ASSERT_FALSE(LoginCookie(kUserPw, {.remote = "10.77.0.9"}).empty());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  Restart();
  EXPECT_TRUE(AtStart().contains("10.77.0.9"));
  EXPECT_TRUE(Request("/Lumivanta", kept_login).LivingLogin());
}

}  // namespace
}  // namespace mobiletest
