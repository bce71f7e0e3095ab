// The mails of the mobile pages (failed-login notice, password recovery, camera-access notice)
// go out with the daemon's one account, whose TLS box means the same as for every other mail.
#include <chrono>

#include "mobile_fixture.h"
#include "support/smtp_server.h"
#include "support/stored_mail_account.h"

namespace mobiletest {
namespace {

class AccountMailsTest : public MobileFixture {
 protected:
  AccountMailsTest() {
    // Sent at once rather than in the background, so that each failure can be told.
    MakeRouter([this](mobile::MobileHooks& hooks) {
      hooks.SendMail = [this](platform::SmtpServer server, platform::MailMessage message) {
        server.ca_file = ca_file_;
        server.time_limit = std::chrono::seconds(10);
        failures_.push_back(platform::SendMail(server, message).error);
      };
    });
  }

  // `request` makes the page send its one mail.
  void ExpectTlsBoxMeaningOf(const std::function<void()>& request) {
    testsupport::ExpectTlsBoxMeaning(
        [&](const platform::SmtpAccount& account, const std::string& ca_file) {
          testsupport::StoreMailAccount(state_.AlarmXML.SelectFirst("//emails"), account);
          ca_file_ = ca_file;
          failures_.clear();
          request();
          return failures_.size() == 1 ? failures_[0]
                                       : std::to_string(failures_.size()) + " mails sent";
        });
  }

  std::string ca_file_;
  std::vector<std::string> failures_;
};

TEST_F(AccountMailsTest, FailedLoginNotice) {
  KTRModule::SetPrefsValue("NotifyFailedLogins", "1");
  context_->timings.failed_login_mail_interval = std::chrono::microseconds(0);
  int client = 0;
  ExpectTlsBoxMeaningOf([&] {
    Options options;
    options.body = "pw=wrong";
    options.remote = "10.1.0." + std::to_string(++client);  // no hold from an earlier case
    Request("/", options);
  });
}

TEST_F(AccountMailsTest, PasswordRecovery) {
  // One recovery mail per case: each case is a request of its own, not a repeat.
  context_->timings.recovery_mail_interval = std::chrono::microseconds(0);
  ExpectTlsBoxMeaningOf([&] {
    Options options;
    options.body = "recoveryemail=owner%40example.org";
    Request("/login?recover=password", options);
  });
}

TEST_F(AccountMailsTest, CameraAccessNotice) {
  KTRModule::SetPrefsValue("camaxsemail", "watcher@example.org");
  state_.MonitorCamAxs = true;
  context_->timings.camera_notice_interval = std::chrono::microseconds(0);
  Options options;
  options.cookie = CookieFor(20);
  ExpectTlsBoxMeaningOf([&] { Request("/cameras?cam=0", options); });
}

}  // namespace
}  // namespace mobiletest
