// The recovery mail account (the alarm store's `emails` element), its test mail and the
// failed-login notice.
#include <initializer_list>
#include <string>
#include <utility>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/settings_rows.h"
#include "admin/page/admin_session.h"
#include "core/krypt.h"
#include "core/mail_account.h"
#include "core/preference_store.h"
#include "core/text_values.h"

namespace admin {

void MDSettings::LoadRecoveryAccount() {
  if (const xml::Node emails = MailAccountElement()) {
    SMTPServerfld.SetText(emails.Attribute("smtp"));
    SMTPportfld.SetText(emails.Attribute("port"));
    SMTPunfld.SetText(emails.Attribute("un"));
    mail_password_.Load(Krypt::DecryptFromHex(emails.Attribute("epw")).value_or(""));
    SMTPemailfld.SetText(emails.Attribute("recovery"));
    SMTPSSLCheckBox.SetValue(core::Val(emails.Attribute("ssl")) != 0);
  }
  for (ui::Widget* control : std::initializer_list<ui::Widget*>{
           &SMTPServerfld, &SMTPportfld, &SMTPunfld, &SMTPpwfld, &SMTPemailfld, &SMTPSSLCheckBox})
    control->SetEnabled(true);
}

// One account edit: acts only once the load has enabled the control; the store is saved when
// the panel closes.
void MDSettings::AccountEdit(const ui::Widget& control, const char* attribute,
                             const std::string& value) {
  if (!control.Enabled()) return;
  SaveAlarmOnClose = true;
  if (const xml::Node emails = MailAccountElement()) emails.SetAttribute(attribute, value);
}

void MDSettings::SMTPServerfld_TextChanged() {
  AccountEdit(SMTPServerfld, "smtp", SMTPServerfld.Text());
}

void MDSettings::SMTPportfld_TextChanged() {
  AccountEdit(SMTPportfld, "port", SMTPportfld.Text());
}

void MDSettings::SMTPSSLCheckBox_ValueChanged() {
  AccountEdit(SMTPSSLCheckBox, "ssl", SMTPSSLCheckBox.Value() ? "1" : "0");
}

void MDSettings::SMTPunfld_TextChanged() {
  AccountEdit(SMTPunfld, "un", SMTPunfld.Text());
}

void MDSettings::SMTPpwfld_TextChanged() {
  if (!SMTPpwfld.Enabled() || !mail_password_.TextChanged()) return;
  // A password that cannot be encrypted is never stored as an empty one.
  const auto encrypted = Krypt::EncryptToHex(SMTPpwfld.Text());
  if (!encrypted) {
    ui::MsgBox("The password could not be encrypted and was not stored.");
    return;
  }
  AccountEdit(SMTPpwfld, "epw", *encrypted);
}

void MDSettings::SMTPemailfld_TextChanged() {
  AccountEdit(SMTPemailfld, "recovery", SMTPemailfld.Text());
}

void MDSettings::Button5_Action() {
  const std::string& server = SMTPServerfld.Text();
  const std::string& port = SMTPportfld.Text();
  const std::string& address = SMTPemailfld.Text();
  if (server.empty() || port.empty() || address.empty()) {
    ui::MsgBox("You need to fill in 'SMTP server', 'Port' and 'Recovery email address'.");
    return;
  }
  ui::MsgBox("An email will be sent to " + address);

  // The installer is told why a test mail did not go, rather than waiting for one in vain.
  test_mails_.Send(
      Session().Services(),
      {.host = server,
       .port = core::MailPort(port),
       .use_tls = SMTPSSLCheckBox.Value(),
       .user = SMTPunfld.Text(),
       .password = mail_password_.Password()},
      TestMailMessage(Session().Services(), address,
                      "This is a test email from Lumivanta Daemon. If you receive this "
                      "email it means that your Lumivanta recovery SMTP settings are "
                      "working :-)"),
      "The test email could not be sent: ");
}

void MDSettings::NotifyFailedLoginsCheckbox_ValueChanged() {
  if (!NotifyFailedLoginsCheckbox.Enabled()) return;
  KTRModule::SetPrefsValue(core::prefs_keys::NotifyFailedLogins,
                           NotifyFailedLoginsCheckbox.Value() ? "1" : "0");
}

}  // namespace admin
