// Mails that anyone can make the daemon send go at most once in their interval: a flood brings
// one, the next interval one more, and a request right after that none again; a flood that goes
// on brings one each interval.
#include <chrono>
#include <functional>
#include <thread>

#include "mobile_fixture.h"

namespace mobiletest {
namespace {

using namespace std::chrono_literals;

class MailThrottleTest : public MobileFixture {
 protected:
  MailThrottleTest() {
    KTRModule::SetPrefsValue("NotifyFailedLogins", "1");
    KTRModule::SetPrefsValue("camaxsemail", "watcher@example.org");
    state_.MonitorCamAxs = true;
    context_->timings.failed_login_mail_interval = kInterval;
    context_->timings.camera_notice_interval = kInterval;
  }

  static constexpr std::chrono::milliseconds kInterval{1000};
};

TEST_F(MailThrottleTest, EachSenderMailsOncePerInterval) {
  int client = 0;
  const auto wrong_password = [&] {
    Options options;
    options.body = "pw=wrong";
    options.remote = "10.1.0." + std::to_string(++client);  // no hold of an earlier failure
    Request("/", options);
  };
  const std::string one = CookieFor(20);
  Options elsewhere;
  elsewhere.remote = "10.77.0.6";
  const std::string other = LoginCookie(kAlarmPw, elsewhere);
  const std::string beside = CookieFor(100);  // another login at the same address
  const auto cameras_by = [&](const std::string& cookie, const std::string& remote) {
    return [&, cookie, remote] {
      Options options;
      options.cookie = cookie;
      options.remote = remote;
      Request("/cameras", options);
    };
  };
  const struct {
    const char* what;
    std::vector<std::function<void()>> flood;  // requests at once
    std::size_t per_interval;
  } kSenders[] = {
      {"failed-login alert", {wrong_password, wrong_password, wrong_password}, 1},
      {"camera-access notice of one login",
       {cameras_by(one, kClient), cameras_by(one, kClient), cameras_by(one, kClient)},
       1},
      {"camera-access notices of two logins",
       {cameras_by(one, kClient), cameras_by(other, "10.77.0.6"), cameras_by(one, kClient),
        cameras_by(other, "10.77.0.6")},
       2},
      {"camera-access notices of two logins at one address",
       {cameras_by(one, kClient), cameras_by(beside, kClient), cameras_by(one, kClient),
        cameras_by(beside, kClient)},
       2},
  };
  for (const auto& sender : kSenders) {
    SCOPED_TRACE(sender.what);
    std::this_thread::sleep_for(kInterval);  // the cases' intervals apart
    mails_.clear();
    const auto flood = [&] {
      for (const auto& request : sender.flood) request();
    };
    flood();
    EXPECT_EQ(mails_.size(), sender.per_interval);
    std::this_thread::sleep_for(kInterval);
    flood();
    EXPECT_EQ(mails_.size(), 2 * sender.per_interval);
    flood();  // right after: the interval began with the last mail, not the first
    EXPECT_EQ(mails_.size(), 2 * sender.per_interval);
    // Floods a quarter interval apart: the ones held back do not put the next mail off, which
    // goes once the last mail's interval has run.
    const auto limit = std::chrono::steady_clock::now() + 8 * kInterval;
    while (mails_.size() < 3 * sender.per_interval && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(kInterval / 4);
      flood();
    }
    EXPECT_EQ(mails_.size(), 3 * sender.per_interval);
  }
}

}  // namespace
}  // namespace mobiletest
