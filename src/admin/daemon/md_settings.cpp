// The panel as a whole: its layout, the bindings, the load and the save on close.
#include "admin/daemon/md_settings.h"

#include <initializer_list>
#include <utility>

#include "admin/daemon/settings_rows.h"
#include "admin/page/admin_session.h"
#include "admin/styles/named_styles.h"
#include "core/alarm_store.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"

namespace admin {

namespace keys = core::prefs_keys;

// The three steps depend on this order. LayOut sets starting values, such as the first row of
// EventFWPopup and the tick in ConflictCheckbox, while no handler is connected, so none of them
// can act as an edit. Connect must come before RunOpenPass, or the Open handlers would miss the
// pass and Label7 and UpdateBtn2 would keep the captions given in LayOut.
MDSettings::MDSettings() {
  LayOut();
  Connect();
  RunOpenPass();  // runs UpdateBtn2_Open, Label7_Open and CNFld_Open, in this order
}

// Places the controls by fixed coordinates: left, top, width and height. Captions beside a field
// end at 375 (20 + 355, or 101 + 274 for the narrower Label4); the full-width fields start 12
// further on at 387 and end at 628, which leaves 20 of the 648 wide panel free. Rows 22 tall
// follow at steps of 34, so a row put in between moves the tops below it, the separators and the
// design height.
void MDSettings::LayOut() {
  using enum ui::Lock;
  using styles::BtnsFlds, styles::MenuTxt, styles::MenuTxtB, styles::MenuTxtRight;
  SetDesignSize(648, 1417);
  SetStyle(styles::Bkgnd::New());
  SetScrollBars(true);
  const ui::Lock row = Left | Top | Right;

  // Heading, recovery mail account and failed-login notice.
  Lay(Label19, {20, 20, 608, 22}, Left | Top, MenuTxtB::New(),
      "Password recovery email account (required to recover lost passwords)");
  Lay(Label14, {8, 53, 367, 22}, Left | Top, MenuTxtRight::New(), "SMTP Server*");
  Lay(SMTPServerfld, {387, 53, 241, 22}, row, BtnsFlds::New());
  Lay(Label15, {8, 87, 367, 22}, Left | Top, MenuTxtRight::New(), "Port*");
  Lay(SMTPportfld, {387, 87, 114, 22}, Left | Top, BtnsFlds::New());
  Lay(SMTPSSLCheckBox, {513, 87, 115, 22}, row, MenuTxt::New(), "Use TSL (SSL)");
  Lay(Label16, {8, 121, 367, 22}, Left | Top, MenuTxtRight::New(), "Username");
  Lay(SMTPunfld, {387, 121, 241, 22}, row, BtnsFlds::New());
  Lay(Label17, {8, 155, 367, 22}, Left | Top, MenuTxtRight::New(), "Password");
  Lay(SMTPpwfld, {387, 155, 241, 22}, row, BtnsFlds::New());
  Lay(Label18, {8, 189, 367, 22}, Left | Top, MenuTxtRight::New(),
      "Receiving recovery email address*");
  Lay(SMTPemailfld, {387, 189, 241, 22}, row, BtnsFlds::New());
  Lay(NotifyFailedLoginsCheckbox, {20, 223, 355, 22}, Left | Top, MenuTxt::New(),
      "Notify by email on failed login attempts");
  Lay(Button5, {387, 223, 241, 22}, row, BtnsFlds::New(), "Send Test Email");
  // The field type does not change how the value is kept: SMTPportfld_TextChanged stores the port
  // as text, and core::MailPort turns it into a number when a test mail is sent.
  SMTPportfld.SetFieldType(ui::TextField::Type::Number);
  SMTPpwfld.SetFieldType(ui::TextField::Type::Password);
  SMTPemailfld.SetFieldType(ui::TextField::Type::Email);
  Lay(Separator11, {20, 257, 608, 2}, row);

  // Access passwords.
  Lay(Label1, {20, 271, 355, 22}, Left, MenuTxtRight::New(),
      "Password to access lighting control interface", ui::Cursor::Arrow);
  Lay(Label2, {20, 305, 355, 22}, Left, MenuTxtRight::New(),
      "Password to access lighting control & Alarm interface", ui::Cursor::Arrow);
  Lay(Label3, {20, 339, 355, 22}, Left, MenuTxtRight::New(), "Admin Password (access everything)",
      ui::Cursor::Arrow);
  Lay(Label4, {101, 373, 274, 22}, Left, MenuTxtRight::New(), "Repeat Admin password",
      ui::Cursor::Arrow);
  // The tops repeat those of Label1 to Label4, so a caption and its field have to move together.
  // The first entry spells out std::pair because the bare braces of the others give the compiler
  // no element type to deduce.
  for (auto [field, top] : {std::pair{&pw, 271}, {&apw, 305}, {&dpw, 339}, {&dpw1, 373}}) {
    Lay(*field, {387, top, 241, 22}, Left | Right, BtnsFlds::New());
    // Passwords are not shown on the screen.
    field->SetFieldType(ui::TextField::Type::Password);
  }
  Lay(Button1, {387, 407, 241, 22}, Left | Right, BtnsFlds::New(), "Save All Passwords");
  Lay(Separator1, {20, 441, 608, 2}, row);

  // Backup.
  Lay(Button8, {64, 455, 180, 22}, Top | Right, BtnsFlds::New(), "Backup Daemon Prefs");
  // The three backup buttons are placed back from the right margin: 448 + 180 = 628, and gaps of
  // 12 put the other two at 256 and 64.
  Lay(Button7, {256, 455, 180, 22}, Top | Right, BtnsFlds::New(), "Backup Alarm Settings");
  Lay(Button2, {448, 455, 180, 22}, Top | Right, BtnsFlds::New(), "Backup Light Settings");
  Button8.SetHelpTag("Backup the Daemon Prefs");
  Button7.SetHelpTag("Backup the Alarm Settings");
  Button2.SetHelpTag("Backup the Light Settings");
  Lay(Separator2, {20, 489, 608, 2}, row);

  // Restore.
  Lay(Label6, {20, 503, 355, 22}, Left, MenuTxtRight::New(),
      "Upload and restore prefs and settings", ui::Cursor::Arrow);
  Lay(FileUploader1, {387, 503, 241, 70}, Left | Right);
  Lay(Button3, {387, 585, 241, 22}, Left | Right, BtnsFlds::New(), "Upload");
  Lay(Separator4, {20, 619, 608, 2}, row);

  // Web interface options.
  Lay(Label23, {20, 633, 355, 22}, Left | Top, MenuTxtRight::New(), "Set web interface Language");
  Lay(PopupMenu3, {387, 633, 241, 22}, row);
  Lay(Label13, {20, 667, 355, 22}, Left | Top, MenuTxtRight::New(), "Set web interface theme");
  Lay(PopupMenu2, {387, 667, 241, 22}, row);
  Lay(Label20, {20, 701, 355, 22}, Left | Top, MenuTxtRight::New(), "Head Title Hook (HTML)");
  // The hook areas are 44 tall, which makes the step 56 instead of 34: 701 + 44 + 12 = 757.
  Lay(MenuTitleHook, {387, 701, 241, 44}, row);
  Lay(Label21, {20, 757, 355, 22}, Left | Top, MenuTxtRight::New(), "Pre Menu Hook (HTML)");
  Lay(PreMenuHook, {387, 757, 241, 44}, row);
  Lay(Label22, {20, 813, 355, 22}, Left | Top, MenuTxtRight::New(), "Post Menu Hook (HTML)");
  Lay(PostMenuHook, {387, 813, 241, 44}, row);
  Lay(HideScenarioCheckbox, {20, 869, 355, 22}, Left | Top, MenuTxt::New(),
      "Hide Scenarios from web interface");
  Lay(Button6, {387, 869, 241, 22}, row, BtnsFlds::New(), "Save All Hooks");
  PopupMenu3.AddRow("English");
  PopupMenu3.AddRow("Svenska");
  // StyleSheetOfTheme takes row 0 as the default sheet and any other row as the enhanced one, so
  // these two rows must keep their order.
  PopupMenu2.AddRow("Standard");
  PopupMenu2.AddRow("Enhanced");
  Label20.SetHelpTag(
      "Let\u00B4s you insert the HTML code presented in the head title of the main menu of the web "
      "interface.");
  Label21.SetHelpTag(
      "Let\u00B4s you insert HTML code at the top of the main menu of the web interface");
  Label22.SetHelpTag(
      "Let\u00B4s you insert HTML code at the bottom of the main menu of the web interface");
  Lay(Separator10, {20, 903, 608, 2}, row);

  // HTTPS.
  Lay(Label8, {20, 917, 355, 22}, Left | Top, MenuTxtRight::New(),
      "Certification fields for new SSL certificate");
  Lay(CNFld, {387, 917, 241, 22}, row, BtnsFlds::New());
  Lay(Label9, {20, 951, 355, 22}, Left | Top, MenuTxtRight::New(),
      "Generate a new self signed SSL certificate");
  Lay(UpdateBtn3, {387, 951, 241, 22}, row, BtnsFlds::New(), "Generate self signed certificate");
  // This caption and the one of UpdateBtn2 are starting texts. Label7_Open and UpdateBtn2_Open
  // replace them in the open pass, according to whether the web server really serves HTTPS on 443.
  Lay(Label7, {20, 985, 355, 22}, Left | Top, MenuTxtRight::New(),
      "Activate HTTPS encrypted access on port 443");
  Lay(UpdateBtn2, {387, 985, 241, 22}, row, BtnsFlds::New(), "Activate HTTPS access");
  Lay(Separator3, {20, 1019, 608, 2}, row);
  Lay(Separator5, {20, 1067, 608, 2}, row);

  // Status forwarding.
  Lay(EventFWPopup, {20, 1081, 355, 22}, Left | Top);
  Lay(EventFWURLfld, {387, 1081, 241, 22}, row);
  Lay(Button4, {387, 1115, 241, 22}, row, BtnsFlds::New(), "Save Status Reporting URL");
  // The stored setting is a row number: Event_Open passes it through StoredRow, so a stored "1"
  // selects the JSON report. Reordering these rows would change the meaning of settings already
  // stored.
  EventFWPopup.AddRow("No status reporting (Off)");
  EventFWPopup.AddRow("Report status (JSON) to");
  EventFWPopup.SetListIndex(0);
  Lay(Separator9, {20, 1149, 608, 2}, row);

  // Input takeover.
  Lay(Label12, {20, 1163, 355, 22}, Left | Top, MenuTxtRight::New(),
      "Enable \"Manual IP Takeover\" of inputs (v. 3.1)");
  Label12.SetHelpTag("Only available to Lumivanta units v. 3.1 and above.");
  Lay(PopupMenu1, {387, 1163, 241, 22}, row);
  // Up to row 6 the row number equals the number of inputs: row 3 reads "On input 1 to 3". Row 0
  // means no takeover and row 7 all inputs.
  for (const char* text :
       {"No IP take over", "On input 1", "On input 1 and 2", "On input 1 to 3", "On input 1 to 4",
        "On input 1 to 5", "On input 1 to 6", "On all inputs"})
    PopupMenu1.AddRow(text);
  Lay(ConflictCheckbox1, {20, 1197, 355, 22}, Left | Top, MenuTxt::New(),
      "UDP-broadcast takeover activity on port 6060");
  ConflictCheckbox1.SetHelpTag(
      "If checked manual IP takeover activity will be UDP broadcasted on port 6060.");
  Lay(ConflictCheckbox, {387, 1197, 241, 22}, row, MenuTxt::New(), "Prevent multiple takeovers");
  ConflictCheckbox.SetHelpTag("Prevents you from having more than 1 manual IP override at a time.");
  ConflictCheckbox.SetValue(true);
  Lay(Separator7, {20, 1231, 608, 2}, row);

  // The server buttons and the custom script: shown, never enabled.
  Lay(UpdateBtn1, {387, 1245, 241, 22}, row, BtnsFlds::New(), "Restart the Server Software");
  Lay(UpdateBtn4, {387, 1279, 241, 22}, row, BtnsFlds::New(), "Restart the Server");
  Lay(UpdateBtn5, {387, 1313, 241, 22}, row, BtnsFlds::New(), "Shutdown the Server");
  Lay(Separator6, {20, 1347, 608, 2}, row);
  Lay(Label11, {20, 1361, 355, 22}, Left | Top, MenuTxtRight::New(),
      "Execute optional custom shell script");
  Lay(UpdateBtn7, {387, 1361, 241, 22}, row, BtnsFlds::New(), "Execute CustomShellScript.sh");
  Lay(Separator8, {20, 1395, 608, 2}, row);

  // Every popup starts on its first row.
  for (ui::PopupMenu* popup : {&PopupMenu1, &PopupMenu2, &PopupMenu3}) popup->SetListIndex(0);
  // Disabled here, after the starting values are in place. LoadRecoveryAccount enables the mail
  // account controls, Event_Open the two checkboxes for failed logins and scenarios, and
  // CNFld_MouseDown the certificate field. EventFWPopup is absent because it relies on the
  // session's MouseIsDown instead; a new control whose change handler writes to a store needs one
  // of the two guards. The list type is spelled out because the pointers have different types.
  for (ui::Widget* off : std::initializer_list<ui::Widget*>{
           &Button3, &SMTPServerfld, &SMTPportfld, &SMTPunfld, &SMTPpwfld, &SMTPemailfld,
           &SMTPSSLCheckBox, &NotifyFailedLoginsCheckbox, &HideScenarioCheckbox, &CNFld,
           &PopupMenu1, &PopupMenu2, &PopupMenu3, &ConflictCheckbox, &ConflictCheckbox1,
           &UpdateBtn1, &UpdateBtn4, &UpdateBtn5, &UpdateBtn7})
    off->SetEnabled(false);
}

// From here on a value set by code can reach the same handlers as one set by a person, which is
// why loading needs the disabled state or the MouseIsDown guard.
void MDSettings::Connect() {
  Button1.Action.Connect(this, &MDSettings::Button1_Action);
  // These fields report straight to their StoredPassword instead of to a panel method. The lambda
  // copies the pointer, since the loop variable ends with its round, while the object it points to
  // is a member and lasts as long as the panel. The repeat field dpw1 has no stored password and
  // so is not in the list.
  for (auto [field, stored] :
       {std::pair{&pw, &user_password_}, {&apw, &alarm_password_}, {&dpw, &admin_password_}})
    field->TextChanged = [password = stored] { password->TextChanged(); };
  SMTPServerfld.TextChanged.Connect(this, &MDSettings::SMTPServerfld_TextChanged);
  SMTPportfld.TextChanged.Connect(this, &MDSettings::SMTPportfld_TextChanged);
  SMTPunfld.TextChanged.Connect(this, &MDSettings::SMTPunfld_TextChanged);
  // The mail password is left out of the loop above because its handler does more: it asks
  // mail_password_ whether the text counts as a change, encrypts it and then records it through
  // AccountEdit.
  SMTPpwfld.TextChanged.Connect(this, &MDSettings::SMTPpwfld_TextChanged);
  SMTPemailfld.TextChanged.Connect(this, &MDSettings::SMTPemailfld_TextChanged);
  SMTPSSLCheckBox.ValueChanged.Connect(this, &MDSettings::SMTPSSLCheckBox_ValueChanged);
  NotifyFailedLoginsCheckbox.ValueChanged.Connect(
      this, &MDSettings::NotifyFailedLoginsCheckbox_ValueChanged);
  Button5.Action.Connect(this, &MDSettings::Button5_Action);
  Button2.Action.Connect(this, &MDSettings::Button2_Action);
  Button7.Action.Connect(this, &MDSettings::Button7_Action);
  Button8.Action.Connect(this, &MDSettings::Button8_Action);
  Button3.Action.Connect(this, &MDSettings::Button3_Action);
  FileUploader1.UploadComplete.Connect(this, &MDSettings::FileUploader1_UploadComplete);
  FileUploader1.FileAdded.Connect(this, &MDSettings::FileUploader1_FileAdded);
  FileUploader1.FileTooLarge.Connect(this, &MDSettings::FileUploader1_FileTooLarge);
  UpdateBtn2.Action.Connect(this, &MDSettings::UpdateBtn2_Action);
  // The order of these connections does not decide the order of the open pass; that follows the
  // declaration of the controls in the class.
  UpdateBtn2.Open.Connect(this, &MDSettings::UpdateBtn2_Open);
  Label7.Open.Connect(this, &MDSettings::Label7_Open);
  CNFld.Open.Connect(this, &MDSettings::CNFld_Open);
  // The field starts disabled, and this handler is what enables it, after a warning. Without the
  // connection the subject could not be edited.
  CNFld.MouseDown.Connect(this, &MDSettings::CNFld_MouseDown);
  UpdateBtn3.Action.Connect(this, &MDSettings::UpdateBtn3_Action);
  EventFWPopup.SelectionChanged.Connect(this, &MDSettings::EventFWPopup_SelectionChanged);
  EventFWURLfld.TextChanged.Connect(this, &MDSettings::EventFWURLfld_TextChanged);
  Button4.Action.Connect(this, &MDSettings::Button4_Action);
  PopupMenu1.SelectionChanged.Connect(this, &MDSettings::PopupMenu1_SelectionChanged);
  // The three numbered popups and the two conflict checkboxes have Shown handlers of their own;
  // Event_Open neither fills nor enables them.
  PopupMenu1.Shown.Connect(this, &MDSettings::PopupMenu1_Shown);
  ConflictCheckbox.Shown.Connect(this, &MDSettings::ConflictCheckbox_Shown);
  ConflictCheckbox.ValueChanged.Connect(this, &MDSettings::ConflictCheckbox_ValueChanged);
  ConflictCheckbox1.Shown.Connect(this, &MDSettings::ConflictCheckbox1_Shown);
  ConflictCheckbox1.ValueChanged.Connect(this, &MDSettings::ConflictCheckbox1_ValueChanged);
  PopupMenu2.SelectionChanged.Connect(this, &MDSettings::PopupMenu2_SelectionChanged);
  PopupMenu2.Shown.Connect(this, &MDSettings::PopupMenu2_Shown);
  PopupMenu3.SelectionChanged.Connect(this, &MDSettings::PopupMenu3_SelectionChanged);
  PopupMenu3.Shown.Connect(this, &MDSettings::PopupMenu3_Shown);
  HideScenarioCheckbox.ValueChanged.Connect(this, &MDSettings::HideScenarioCheckbox_ValueChanged);
  Button6.Action.Connect(this, &MDSettings::Button6_Action);
  // All four share a handler with an empty body, so a press would do nothing even if one of these
  // buttons were enabled.
  for (ui::Button* button : {&UpdateBtn1, &UpdateBtn4, &UpdateBtn5, &UpdateBtn7})
    button->Action.Connect(this, &MDSettings::ServerButton_Action);
  Open.Connect(this, &MDSettings::Event_Open);
  CloseEvent.Connect(this, &MDSettings::Event_Close);
}

// Fills the panel from the preference store and, through LoadRecoveryAccount, from the alarm
// store. The handlers are already connected, so the order of setting, guarding and enabling below
// matters.
void MDSettings::Event_Open() {
  using KTRModule::GetPrefsValue;
  LoadPasswords();
  // The three hook areas have no change handler, so they can be filled without a guard.
  MenuTitleHook.SetText(GetPrefsValue(keys::menutitlehook));
  PreMenuHook.SetText(GetPrefsValue(keys::premenuhook));
  PostMenuHook.SetText(GetPrefsValue(keys::postmenuhook));
  EventFWURLfld.SetText(GetPrefsValue(keys::efwurl));
  AdminSession& session = Session();
  // The guard covers just the one selection below. It belongs to the session and not to the panel,
  // so it must be cleared right after, or a later choice by a person would still count as loading.
  session.MouseIsDown = kLoadingGuard;
  EventFWPopup.SetListIndex(StoredRow(GetPrefsValue(keys::efw)));
  session.MouseIsDown = 0;
  // The value is set before the control is enabled: the change handler returns while the checkbox
  // is disabled, so the loaded value is not written back as an edit. Any stored text other than
  // "1", an empty one included, leaves the box unticked.
  NotifyFailedLoginsCheckbox.SetValue(GetPrefsValue(keys::NotifyFailedLogins) == "1");
  NotifyFailedLoginsCheckbox.SetEnabled(true);
  HideScenarioCheckbox.SetValue(GetPrefsValue(keys::HideScenarios) == "1");
  HideScenarioCheckbox.SetEnabled(true);
  // Follows the same rule for the mail account: enabling those controls before filling them would
  // let AccountEdit set SaveAlarmOnClose, and merely opening the panel would cause a save.
  LoadRecoveryAccount();
}

// AccountEdit changes the alarm document in memory and sets the flag, so several edits of the mail
// account end in one save here. A panel closed without such an edit writes nothing. Preferences do
// not wait for this: their handlers store them at once.
void MDSettings::Event_Close() {
  if (SaveAlarmOnClose) LumivantaModule::SaveAlarmXML(LumivantaModule::Module());
}

}  // namespace admin
