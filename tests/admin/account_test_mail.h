// The test mail of an account view (the alarm's, the daemon settings'), sent with an account
// typed into the view's fields.
#pragma once

#include <string>

#include "platform/smtp_client.h"
#include "support/ui_browser.h"

namespace admintest {

// Types `account` into the view's fields and presses `send`.
template <class View>
void SendTestMail(testsupport::UiBrowser& browser, View& view, ui::Button& send,
                  const platform::SmtpAccount& account) {
  browser.Type(view.SMTPServerfld, account.host);
  browser.Type(view.SMTPportfld, std::to_string(account.port));
  browser.Check(view.SMTPSSLCheckBox, account.use_tls);
  browser.Type(view.SMTPunfld, account.user);
  browser.Type(view.SMTPpwfld, account.password);
  browser.Click(send);
}

}  // namespace admintest
