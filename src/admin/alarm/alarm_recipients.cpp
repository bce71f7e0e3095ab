// The two recipient lists of the alarm e-mails ("1" alarm, "2" picture recipients) and the dialog
// that adds an address to one of them.
#include "admin/alarm/alarm_config.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_helper.h"

namespace admin {

// The mode label is hidden because it carries data, not text for the user: AddRecipient puts "1"
// or "2" there, and Button1_Action copies it into the new entry.
AddEmailDialog::AddEmailDialog(ui::Container* parent) : ui::Dialog(parent) {
  using enum ui::Lock;
  Lay(Label1, {20, 20, 102, 22}, Left | Top, "Enter email:");
  Lay(newemailfld, {134, 20, 248, 22}, Left | Top);
  Lay(Button2, {170, 54, 100, 22}, Left | Top, "Cancel");
  Lay(Button1, {282, 54, 100, 22}, Left | Top, "Add");
  Lay(mode, {20, 54, 100, 22}, Left | Top);
  mode.SetVisible(false);
  Button2.SetCancel(true);  // Escape cancels
  Button1.Action.Connect(this, &AddEmailDialog::Button1_Action);
  Button2.Action.Connect(this, &AddEmailDialog::Button2_Action);
}

void AddEmailDialog::Button1_Action() {
  // An invalid address leaves the dialog open with the text intact, so it can be corrected.
  if (!KTRModule::ValidateEmailAdr(newemailfld.Text())) {
    ui::MsgBox("Please enter a valid email address");
    return;
  }
  const xml::Node emails =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, "emails");
  const xml::Node email = XMLHelper::AddChildNodeToNode(emails, "email");
  email.SetAttribute("adr", newemailfld.Text());
  email.SetAttribute("mode", mode.Text());
  // The new entry exists only in the document so far. The lists are refilled by the view's
  // Dismissed handler, and AddRecipient has already marked the store for saving.
  Hide();
}

void AddEmailDialog::Button2_Action() {
  Hide();
}

// Rebuilds both lists from the document, so they show unsaved additions and deletions too. Mode
// "1" goes to the first list and any other value, even a missing one, to the second. Clearing
// first keeps repeated calls from doubling the rows.
void AlarmConfig::ListEmailAdresses() {
  const auto recipients = LumivantaModule::Module().AlarmXML.Elements("//emails/email");
  EmailListbox1.DeleteAllRows();
  EmailListbox2.DeleteAllRows();
  for (const xml::Node& email : recipients)
    (email.Attribute("mode") == "1" ? EmailListbox1 : EmailListbox2)
        .AddRow({email.Attribute("adr")});
}

void AlarmConfig::EmailListbox1_SelectionChanged() {
  // The index is negative when no row is selected, which disables the button again.
  deleteemail.SetEnabled(EmailListbox1.ListIndex() >= 0);
}

void AlarmConfig::EmailListbox2_SelectionChanged() {
  deleteemail1.SetEnabled(EmailListbox2.ListIndex() >= 0);
}

void AlarmConfig::deleteemail_Action() {
  DeleteRecipient(EmailListbox1, "1");
}

void AlarmConfig::deleteemail1_Action() {
  DeleteRecipient(EmailListbox2, "2");
}

void AlarmConfig::DeleteRecipient(const ui::ListBox& list, const char* mode) {
  if (list.ListIndex() < 0) return;
  // Copied out before anything is removed, because the refill at the end deletes the row it came
  // from.
  const std::string address = list.Cell(list.ListIndex(), 0);
  // Every recipient of that address in this list, wherever the store keeps it.
  for (const xml::Node& email :
       LumivantaModule::Module().AlarmXML.Elements("//email", "adr", address))
    if (email.Attribute("mode") == mode) email.Remove();
  // The mode test above spares the other list: an address that is in both lists and deleted from
  // the first keeps its "2" entry. Duplicates within one list go together.
  SaveAlarmOnClose = true;
  ListEmailAdresses();
}

void AlarmConfig::addemail_Action() {
  AddRecipient("1");
}

void AlarmConfig::addemail1_Action() {
  AddRecipient("2");
}

void AlarmConfig::AddRecipient(const char* mode) {
  AddEmailDialog1.Show();
  // This must be set before Add is pressed, as it decides which list the address joins. It is
  // rewritten on every opening, so the choice from an earlier use does not linger.
  AddEmailDialog1.mode.SetText(mode);
  // Set on opening, so a cancelled dialog also leads to a save when the view closes.
  SaveAlarmOnClose = true;
}

void AlarmConfig::AddEmailDialog1_Dismissed() {
  // Runs for Cancel as well as Add; after Cancel the refill simply shows the same recipients
  // again.
  ListEmailAdresses();
}

}  // namespace admin
