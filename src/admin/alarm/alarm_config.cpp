/*
 * Builds the alarm settings view, fills it from the stored settings and saves the alarm store when
 * it closes. The constructor lays out the controls, connects their events and then runs the open
 * pass; Event_Shown later copies preferences and alarm store attributes into the controls. Both
 * phases change controls whose handlers would store what they see, so the handlers check
 * DoneSetup, which Event_Shown sets as its last step. From then on an edit of the alarm store
 * changes the document in memory and sets SaveAlarmOnClose, which Event_Close reads to decide
 * whether to write it out.
 */
#include "admin/alarm/alarm_config.h"

#include <initializer_list>
#include <stdexcept>

#include "admin/alarm/alarm_views.h"
#include "core/alarm_store.h"
#include "core/krypt.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "core/xml_helper.h"

namespace admin {

namespace keys = core::prefs_keys;

namespace {

// The element an Event_Shown step reads; a store without it stops the view's filling.
xml::Node Required(const char* name) {
  // The element is looked up by name in the module's shared in-memory document, so the caller sees
  // edits that have not been saved yet.
  const xml::Node node =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, name);
  // The throw leaves Event_Shown before DoneSetup is set, so a half-filled view cannot write its
  // blank controls back over the store.
  if (!node) throw std::runtime_error(std::string("the alarm store has no ") + name);
  return node;
}

// Switches are stored as text, and just the number 1 counts as on. The monitor switches store "-1"
// for off and the speech switch stores "0"; both compare unequal to 1 and read as off.
bool PrefIsOne(const char* key) {
  return core::Val(KTRModule::GetPrefsValue(key)) == 1;
}

// Both lists get one column that holds the address. DeleteRecipient reads the address back from
// column 0 of the selected row, so a column added in front would break deletion.
void SetUpRecipientList(ui::ListBox& list, const char* heading) {
  list.SetColumnCount(1);
  list.SetColumnWidths("*");
  list.SetHasHeading(true);
  list.SetHeading(0, heading);
  list.SetMinimumRowHeight(22);
  list.SetAlternateRows(true);
}

}  // namespace

// The order matters: controls are placed first, then given their field types and starting states,
// then connected, and the open pass comes last. No stored settings are copied into the text fields
// and check boxes here; that is left to Event_Shown.
AlarmConfig::AlarmConfig() {
  using enum ui::Lock;
  using styles::BtnsFlds, styles::Lables, styles::LablesCenter, styles::MenuTxt;
  // The locks name the edges a control keeps its distance to. With left and right both locked the
  // width follows the view: a field at x 265 with width 375 ends at 640, 20 short of the design
  // width of 660, and keeps that margin when the view widens.
  const ui::Lock left = Left | Top, stretch = Left | Top | Right, right = Top | Right;
  SetDesignSize(660, 1273);
  SetStyle(styles::Bkgnd::New());

  Lay(Label10, {21, 20, 233, 22}, left, MenuTxt::New(), "Alarm State");
  Lay(PopupMenu10, {266, 20, 375, 22}, stretch);
  Lay(Label17, {20, 54, 233, 22}, left, MenuTxt::New(), R"(On "Disarm" activate:)");
  Lay(PopupMenu11, {265, 54, 374, 22}, stretch);
  Lay(Separator3, {20, 88, 620, 2}, stretch);

  Lay(Label18, {20, 102, 620, 22}, stretch, Lables::New(),
      "Set the actions that are to be executed when the alarm is triggered in each of the three "
      "different alarm states\n");
  // Of the three reaction columns just the light column stretches; recording and e-mail keep their
  // width of 180 and move with the right edge. At design width the light popups end at 132 + 124 =
  // 256, 12 before the recording column at 268, which ends at 448, 12 before the e-mail column at
  // 460. Headings and popups need matching locks to stay aligned.
  Lay(Label14, {118, 129, 150, 22}, stretch, LablesCenter::New(), "Activate Light Setting");
  Lay(Label15, {268, 129, 180, 22}, right, LablesCenter::New(), "Record Video");
  Lay(Label16, {460, 129, 180, 22}, right, LablesCenter::New(), "Email Notifications");
  Lay(Label11, {20, 163, 100, 22}, left, MenuTxt::New(), "Disarmed");
  Lay(PopupMenu1, {132, 163, 124, 22}, stretch);
  Lay(PopupMenu4, {268, 163, 180, 22}, right);
  Lay(PopupMenu7, {460, 163, 180, 22}, right);
  Lay(Label12, {20, 197, 100, 22}, left, MenuTxt::New(), "Home Armed");
  Lay(PopupMenu2, {132, 197, 124, 22}, stretch);
  Lay(PopupMenu5, {268, 197, 180, 22}, right);
  Lay(PopupMenu8, {460, 197, 180, 22}, right);
  Lay(Label13, {20, 231, 100, 22}, left, MenuTxt::New(), "Armed");
  Lay(PopupMenu3, {132, 231, 124, 22}, stretch);
  Lay(PopupMenu6, {268, 231, 180, 22}, right);
  Lay(PopupMenu9, {460, 231, 180, 22}, right);
  Lay(Separator4, {20, 265, 620, 2}, stretch);

  Lay(Label19, {20, 279, 620, 32}, stretch, Lables::New(),
      "Add a valid email account that will be used to send notification emails when the alarm is "
      "triggered. Setting up and configuring the IP-Alarm requires knowledge of how to configure "
      "IP-cameras on your LAN. ");
  Lay(UseAlarmCheckbox, {20, 323, 233, 22}, left, MenuTxt::New(), "Enable IP-Alarm");
  Lay(IPAlarmPWfld, {265, 323, 375, 22}, stretch, BtnsFlds::New());
  Lay(Label2, {20, 357, 233, 22}, left, MenuTxt::New(), "SMTP Server*");
  Lay(SMTPServerfld, {265, 357, 375, 22}, stretch, BtnsFlds::New());
  Lay(Label3, {20, 391, 233, 22}, left, MenuTxt::New(), "Port*");
  Lay(SMTPportfld, {265, 391, 130, 22}, left, BtnsFlds::New());
  Lay(SMTPSSLCheckBox, {407, 391, 233, 22}, stretch, MenuTxt::New(), "Use TSL (SSL)");
  Lay(Label4, {20, 425, 233, 22}, left, MenuTxt::New(), "Username");
  Lay(SMTPunfld, {265, 425, 375, 22}, stretch, BtnsFlds::New());
  Lay(Label5, {20, 459, 233, 22}, left, MenuTxt::New(), "Password");
  Lay(SMTPpwfld, {265, 459, 375, 22}, stretch, BtnsFlds::New());
  Lay(Label6, {20, 493, 233, 22}, left, MenuTxt::New(), "From Email Address*");
  Lay(SMTPemailfld, {265, 493, 217, 22}, stretch, BtnsFlds::New());
  Lay(Button1, {494, 493, 146, 22}, right, BtnsFlds::New(), "Send Test Email");
  Lay(Separator1, {20, 527, 620, 2}, stretch);

  Lay(Label20, {21, 541, 620, 22}, stretch, Lables::New(),
      "Enter the email addresses that should be notified when the alarm is triggered.");
  Lay(Label7, {20, 569, 233, 146}, left, MenuTxt::New(),
      "Emails with alarm notifications will be sent to the email addresses in the Alarm "
      "notifications list when an alarm is triggered. \nEmail to SMS services can be used to send "
      "SMS messages.");
  Lay(EmailListbox1, {265, 569, 375, 112}, stretch);
  Lay(deleteemail, {369, 693, 130, 22}, right, BtnsFlds::New(), "Delete email");
  Lay(addemail, {511, 693, 130, 22}, right, BtnsFlds::New(), "Add email");
  Lay(Label8, {20, 727, 233, 146}, left, MenuTxt::New(),
      "Emails with pictures from all available IP-cameras will be sent to the email addresses in "
      "the Picture notifiecations list when an alarm is triggered.");
  Lay(EmailListbox2, {265, 727, 375, 112}, stretch);
  Lay(deleteemail1, {369, 851, 130, 22}, right, BtnsFlds::New(), "Delete email");
  Lay(addemail1, {511, 851, 130, 22}, right, BtnsFlds::New(), "Add email");
  Lay(Label24, {18, 885, 233, 44}, left, MenuTxt::New(),
      "HTTP(S) Notification URL\n(used if not empty)");
  Lay(httpnotificationfld, {265, 885, 375, 22}, stretch, BtnsFlds::New());
  Lay(MonitorCamsCheckBox, {18, 941, 233, 44}, left, MenuTxt::New(),
      "Monitor IP-cameras and send sabotage notification emails to:");
  Lay(SabotageEmailfld, {263, 941, 375, 22}, stretch, BtnsFlds::New());
  Lay(MonitorCamAccessCheckBox, {18, 997, 233, 44}, left, MenuTxt::New(),
      "Monitor IP-camera image access and email access activity to:");
  Lay(CamAccessEmailfld, {263, 997, 375, 22}, stretch, BtnsFlds::New());
  Lay(Separator7, {18, 1053, 620, 2}, stretch);
  Lay(AddEmailDialog1, {139, 762, 402, 142}, None);

  Lay(Label23, {20, 1067, 620, 32}, stretch, Lables::New(),
      "Enter the non-root user account name for the user that will perform video recording. The "
      "user needs to exist as a real user on the computer, and have write privileges to the "
      "recording folder.");
  Lay(Label22, {18, 1106, 233, 22}, left, MenuTxt::New(), "Video recording user name:");
  Lay(recusrfld, {263, 1106, 375, 22}, stretch, BtnsFlds::New());
  Lay(Label9, {18, 1140, 233, 22}, left, MenuTxt::New(), "Video recording folder:");
  Lay(reclocfld, {263, 1140, 375, 22}, stretch, BtnsFlds::New());
  Lay(Separator2, {18, 1174, 620, 2}, stretch);

  Lay(SpeechCheckbox, {18, 1188, 619, 22}, stretch, MenuTxt::New(),
      "Use speech feedback (requires text-to-speech functionality).");
  Lay(Label21, {42, 1227, 596, 22}, stretch, Lables::New(), "Test text-to-speech functionality.");
  Lay(Button2, {19, 1247, 110, 22}, left, BtnsFlds::New(), "Male voice");
  Lay(Button3, {141, 1247, 110, 22}, left, BtnsFlds::New(), "Female voice");
  Lay(sayfld, {264, 1247, 375, 22}, stretch, BtnsFlds::New(),
      "I am the Lumivanta Daemon, can you hear me?");
  Lay(Separator5, {19, 1281, 620, 2}, stretch);
  Lay(Separator6, {18, 1303, 620, 2}, stretch);

  Label24.SetHelpTag("The HTTP(S) url will be requested when the alarm is triggered.");
  IPAlarmPWfld.SetFieldType(ui::TextField::Type::Password);
  IPAlarmPWfld.SetVisible(false);
  SMTPportfld.SetFieldType(ui::TextField::Type::Number);
  SMTPpwfld.SetFieldType(ui::TextField::Type::Password);
  SMTPemailfld.SetFieldType(ui::TextField::Type::Email);
  SetUpRecipientList(EmailListbox1, "Alarm notifications");
  SetUpRecipientList(EmailListbox2, "Picture notifications");
  // The delete buttons wait for a selected row in their list, and the two voice buttons wait until
  // speech is known to be on.
  for (ui::Widget* off :
       std::initializer_list<ui::Widget*>{&deleteemail, &deleteemail1, &Button2, &Button3})
    off->SetEnabled(false);
  // The choosers of one kind hold the same rows; with a large store they would weigh the most.
  for (ui::PopupMenu* light : {&PopupMenu1, &PopupMenu2, &PopupMenu3})
    light->ShareRowsOf(&PopupMenu11);
  // The popups of the Disarmed row, PopupMenu4 for recording and PopupMenu7 for e-mail, are the
  // row sources for the other two states.
  for (ui::PopupMenu* recording : {&PopupMenu5, &PopupMenu6}) recording->ShareRowsOf(&PopupMenu4);
  for (ui::PopupMenu* email : {&PopupMenu8, &PopupMenu9}) email->ShareRowsOf(&PopupMenu7);

  // Handlers are connected while DoneSetup is still false, so those that store a setting return
  // early until Event_Shown has finished.
  Shown.Connect(this, &AlarmConfig::Event_Shown);
  CloseEvent.Connect(this, &AlarmConfig::Event_Close);
  UseAlarmCheckbox.ValueChanged.Connect(this, &AlarmConfig::UseAlarmCheckbox_ValueChanged);
  IPAlarmPWfld.TextChanged.Connect(this, &AlarmConfig::IPAlarmPWfld_TextChanged);
  PopupMenu10.Open.Connect(this, &AlarmConfig::PopupMenu10_Open);
  PopupMenu10.SelectionChanged.Connect(this, &AlarmConfig::PopupMenu10_SelectionChanged);
  PopupMenu11.Open.Connect(this, &AlarmConfig::PopupMenu11_Open);
  PopupMenu11.SelectionChanged.Connect(this, &AlarmConfig::PopupMenu11_SelectionChanged);
  // The nine reaction popups and four plain account fields are bound in loops over tables. The SSL
  // box and the password field have handlers of their own below, because their values are
  // converted or encrypted before they are stored.
  ConnectReactions();
  ConnectAccountFields();
  SMTPSSLCheckBox.ValueChanged.Connect(this, &AlarmConfig::SMTPSSLCheckBox_ValueChanged);
  SMTPpwfld.TextChanged.Connect(this, &AlarmConfig::SMTPpwfld_TextChanged);
  Button1.Action.Connect(this, &AlarmConfig::Button1_Action);
  EmailListbox1.SelectionChanged.Connect(this, &AlarmConfig::EmailListbox1_SelectionChanged);
  EmailListbox2.SelectionChanged.Connect(this, &AlarmConfig::EmailListbox2_SelectionChanged);
  deleteemail.Action.Connect(this, &AlarmConfig::deleteemail_Action);
  deleteemail1.Action.Connect(this, &AlarmConfig::deleteemail1_Action);
  addemail.Action.Connect(this, &AlarmConfig::addemail_Action);
  addemail1.Action.Connect(this, &AlarmConfig::addemail1_Action);
  AddEmailDialog1.Dismissed.Connect(this, &AlarmConfig::AddEmailDialog1_Dismissed);
  MonitorCamsCheckBox.ValueChanged.Connect(this, &AlarmConfig::MonitorCamsCheckBox_ValueChanged);
  SabotageEmailfld.TextChanged.Connect(this, &AlarmConfig::SabotageEmailfld_TextChanged);
  MonitorCamAccessCheckBox.ValueChanged.Connect(
      this, &AlarmConfig::MonitorCamAccessCheckBox_ValueChanged);
  CamAccessEmailfld.TextChanged.Connect(this, &AlarmConfig::CamAccessEmailfld_TextChanged);
  reclocfld.TextChanged.Connect(this, &AlarmConfig::reclocfld_TextChanged);
  recusrfld.TextChanged.Connect(this, &AlarmConfig::recusrfld_TextChanged);
  httpnotificationfld.TextChanged.Connect(this, &AlarmConfig::httpnotificationfld_TextChanged);
  Button2.Action.Connect(this, &AlarmConfig::Button2_Action);
  Button3.Action.Connect(this, &AlarmConfig::Button3_Action);
  SpeechCheckbox.ValueChanged.Connect(this, &AlarmConfig::SpeechCheckbox_ValueChanged);
  // This has to stay last: the Open handlers that fill the popups are connected above, and so are
  // the shared row sources. Rows selected while filling are not written back, since DoneSetup is
  // still false.
  RunOpenPass();
}

// Fills the controls from two places: preferences for speech, alarm activation and monitoring, and
// the alarm store for the mail account, recipients, recording and notification URL. A missing
// store element throws and ends the filling at that point.
void AlarmConfig::Event_Shown() {
  const bool speak = PrefIsOne(keys::speak);
  SpeechCheckbox.SetValue(speak);
  // The buttons are set here as well because the check box handler, which otherwise enables them,
  // returns early until DoneSetup is true.
  Button2.SetEnabled(speak);
  Button3.SetEnabled(speak);
  UseAlarmCheckbox.SetValue(PrefIsOne(keys::ipalarm));
  // The state popups depend on whether the alarm is enabled, so the check box has to hold its
  // stored value first.
  EnableStatePopups();
  if (const std::string apw = KTRModule::GetPrefsValue(keys::apw); !apw.empty())
    IPAlarmPWfld.SetText(apw);

  // One lookup serves the whole account; the attribute names must match those the account handlers
  // write.
  const xml::Node emails = Required("emails");
  SMTPServerfld.SetText(emails.Attribute("smtp"));
  SMTPportfld.SetText(emails.Attribute("port"));
  SMTPunfld.SetText(emails.Attribute("un"));
  // The decrypted password goes to smtp_password_ and not into SMTPpwfld like the other values, so
  // it is not sent to the browser. A value that cannot be decrypted loads as an empty password and
  // does not stop the filling.
  smtp_password_.Load(Krypt::DecryptFromHex(emails.Attribute("epw")).value_or(""));
  SMTPemailfld.SetText(emails.Attribute("from"));
  // The box handler writes "1" or "0", but any other non-zero number in the store also reads as
  // on.
  SMTPSSLCheckBox.SetValue(core::Val(emails.Attribute("ssl")) != 0);

  // The recording folder and user are attributes of the root element itself, not of a child.
  const xml::Node root = Required("LumivantaAlarm");
  reclocfld.SetText(root.Attribute("recloc"));
  recusrfld.SetText(root.Attribute("recusr"));

  // Until DoneSetup is set this changes the controls alone: the handlers that would recompute the
  // module's monitoring flags return early.
  MonitorCamsCheckBox.SetValue(PrefIsOne(keys::monitorcams));
  SabotageEmailfld.SetText(KTRModule::GetPrefsValue(keys::sabotageemail));
  MonitorCamAccessCheckBox.SetValue(PrefIsOne(keys::camaxs));
  CamAccessEmailfld.SetText(KTRModule::GetPrefsValue(keys::camaxsemail));

  ListEmailAdresses();
  httpnotificationfld.SetText(Required("notification").Attribute("url"));
  // Must follow every assignment above. Set earlier, the remaining assignments would count as user
  // edits, rewriting settings and marking the store for saving.
  DoneSetup = true;
}

// Without an edit that set the flag, closing writes nothing. Preference edits do not depend on
// this, as they were stored when they were made.
void AlarmConfig::Event_Close() {
  if (SaveAlarmOnClose) LumivantaModule::SaveAlarmXML(LumivantaModule::Module());
}

// Ties the alarm page to the session's MyAlarmConfig member, so each session works with its own
// view.
void InstallAlarmViews(AdminViews& views) {
  InstallPaneView(views, PageView::AlarmConfig, &AdminSession::MyAlarmConfig);
}

}  // namespace admin
