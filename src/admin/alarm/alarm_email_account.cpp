// The e-mail account of every mail the daemon sends, and its test e-mail.
#include <stdexcept>
#include <utility>

#include "admin/alarm/alarm_config.h"
#include "admin/page/test_mail.h"
#include "core/krypt.h"
#include "core/lumivanta_module.h"
#include "core/mail_account.h"
#include "core/xml_helper.h"

namespace admin {

namespace {

// Pairs a text field with the attribute of the account element that holds its text. The member
// pointer names the field without a view, so one constant table serves every AlarmConfig instance.
struct AccountField {
  ui::TextField AlarmConfig::*field;
  const char* attribute;
};
// These four are stored exactly as typed. Event_Shown reads the same attribute names, so a renamed
// attribute has to change in both places.
constexpr AccountField kAccountFields[] = {
    {&AlarmConfig::SMTPServerfld, "smtp"},
    {&AlarmConfig::SMTPportfld, "port"},
    {&AlarmConfig::SMTPunfld, "un"},
    {&AlarmConfig::SMTPemailfld, "from"},
};

// The element whose attributes are the account; an edit without it escapes as an error.
xml::Node Account() {
  // Looked up again on each edit, so no handler keeps a node from an earlier state of the
  // document.
  const xml::Node emails =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, "emails");
  if (!emails) throw std::runtime_error("the alarm store has no e-mail account");
  return emails;
}

}  // namespace

void AlarmConfig::ConnectAccountFields() {
  for (const AccountField& account : kAccountFields) {
    ui::TextField& field = this->*account.field;
    // Capturing account by reference is sound because it refers to an element of the
    // namespace-level table, which outlives the view, and not to a loop-local copy. The field is a
    // member of the view itself.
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
  // DoneSetup is tested first, so the password holder is not asked about changes made during the
  // filling. If it reports no real change, the stored password stays as it is.
  if (!DoneSetup || !smtp_password_.TextChanged()) return;
  SaveAlarmOnClose = true;
  const xml::Node account = Account();
  // A password that cannot be encrypted is not stored at all, rather than stored as "".
  const std::optional<std::string> encrypted = Krypt::EncryptToHex(SMTPpwfld.Text());
  // Returning here leaves the earlier epw attribute in place.
  if (!encrypted) {
    ui::MsgBox("The password could not be encrypted, so it was not stored.");
    return;
  }
  account.SetAttribute("epw", *encrypted);
}

// Tests the account as it stands in the controls, including edits not yet saved to the file. The
// From address is also the recipient, and user name and password may stay empty.
void AlarmConfig::Button1_Action() {
  const std::string& host = SMTPServerfld.Text();
  const std::string& port = SMTPportfld.Text();
  const std::string& from = SMTPemailfld.Text();
  if (host.empty() || port.empty() || from.empty()) {
    ui::MsgBox("You need to fill in 'SMTP server', 'Port' and 'From email addres'.");
    return;
  }
  ui::MsgBox("An email will be sent to " + from);

  // The password comes from smtp_password_, since SMTPpwfld may be empty although a password is
  // stored. The outcome arrives later through TestMailTimer, after this handler has returned.
  test_mails_.Send(
      Session().Services(),
      {.host = host,
       .port = core::MailPort(port),
       .use_tls = SMTPSSLCheckBox.Value(),
       .user = SMTPunfld.Text(),
       .password = smtp_password_.Password()},
      TestMailMessage(Session().Services(), from,
                      "This is a test email from Lumivanta Daemon. If you receive this "
                      "email it means that your Lumivanta SMTP settings are working :-)"),
      "The test email to " + from + " could not be sent: ");
}

}  // namespace admin
