// The e-mail account of every mail the daemon sends, and its test e-mail.
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "admin/alarm/alarm_config.h"
#include "core/krypt.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/background_jobs.h"
#include "platform/smtp_client.h"
#include "platform/whole_number.h"

namespace admin {

struct AlarmConfig::TestMail {
  std::string to;
  std::mutex mutex;
  bool done = false;  // guarded by mutex, as is result
  platform::MailResult result;
};

namespace {

struct AccountField {
  ui::TextField AlarmConfig::*field;
  const char* attribute;
};
constexpr AccountField kAccountFields[] = {
    {&AlarmConfig::SMTPServerfld, "smtp"},
    {&AlarmConfig::SMTPportfld, "port"},
    {&AlarmConfig::SMTPunfld, "un"},
    {&AlarmConfig::SMTPemailfld, "from"},
};

// The element whose attributes are the account; an edit without it escapes as an error.
xml::Node Account() {
  const xml::Node emails =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, "emails");
  if (!emails) throw std::runtime_error("the alarm store has no e-mail account");
  return emails;
}

}  // namespace

void AlarmConfig::ConnectAccountFields() {
  for (const AccountField& account : kAccountFields) {
    ui::TextField& field = this->*account.field;
    field.TextChanged.Connect([this, &field, &account] {
      if (!DoneSetup) return;
      SaveAlarmOnClose = true;
      Account().SetAttribute(account.attribute, field.Text());
    });
  }
}

void AlarmConfig::SMTPSSLCheckBox_ValueChanged() {
  if (!DoneSetup) return;
  SaveAlarmOnClose = true;
  Account().SetAttribute("ssl", SMTPSSLCheckBox.Value() ? "1" : "0");
}

void AlarmConfig::SMTPpwfld_TextChanged() {
  if (!DoneSetup) return;
  SaveAlarmOnClose = true;
  smtp_password_ = SMTPpwfld.Text();
  const xml::Node account = Account();
  // A password that cannot be encrypted is not stored at all, rather than stored as "".
  const std::optional<std::string> encrypted = Krypt::EncryptToHex(smtp_password_);
  if (!encrypted) {
    ui::MsgBox("The password could not be encrypted, so it was not stored.");
    return;
  }
  account.SetAttribute("epw", *encrypted);
}

void AlarmConfig::Button1_Action() {
  const std::string& host = SMTPServerfld.Text();
  const std::string& port = SMTPportfld.Text();
  const std::string& from = SMTPemailfld.Text();
  if (host.empty() || port.empty() || from.empty()) {
    ui::MsgBox("You need to fill in 'SMTP server', 'Port' and 'From email addres'.");
    return;
  }
  ui::MsgBox("An email will be sent to " + from);

  platform::SmtpServer server;
  server.host = host;
  server.port = platform::WholeNumber<int>(core::Val(port), 1, 65535).value_or(25);
  // As every mail of the daemon: STARTTLS required when asked for, else used when offered, and
  // required all the same when there is a login.
  server.security =
      SMTPSSLCheckBox.Value() ? platform::SmtpSecurity::kStartTls : platform::SmtpSecurity::kPlain;
  server.user = SMTPunfld.Text();
  server.password = smtp_password_;
  server.time_limit = std::chrono::seconds(30);
  const AdminServices& services = Session().Services();
  platform::MailMessage message;
  message.from = from;
  message.to = {from};
  message.subject = "Lumivanta Daemon TEST email";
  message.body =
      "This is a test email from Lumivanta Daemon. If you receive this email it means that your "
      "Lumivanta SMTP settings are working :-)";
  message.headers = {{"X-Mailer", "Lumivanta Daemon" + std::to_string(services.MajorVersion) + "." +
                                      std::to_string(services.MinorVersion) + "." +
                                      std::to_string(services.BugVersion)}};

  auto mail = std::make_shared<TestMail>();
  mail->to = from;
  test_mails_.push_back(mail);
  platform::RunInBackground([server = std::move(server), message = std::move(message), mail] {
    platform::MailResult result;
    try {
      result = platform::SendMail(server, message);
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    std::lock_guard lock(mail->mutex);
    mail->result = std::move(result);
    mail->done = true;
  });
  TestMailTimer.SetMode(ui::Timer::Mode::Multiple);
}

void AlarmConfig::TestMailTimer_Action() {
  std::erase_if(test_mails_, [](const std::shared_ptr<TestMail>& mail) {
    std::lock_guard lock(mail->mutex);
    if (!mail->done) return false;
    if (!mail->result.ok)
      ui::MsgBox("The test email to " + mail->to + " could not be sent: " + mail->result.error);
    return true;
  });
  if (test_mails_.empty()) TestMailTimer.SetMode(ui::Timer::Mode::Off);
}

}  // namespace admin
