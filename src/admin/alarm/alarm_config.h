// The alarm settings view: the alarm state and its entry action, the reaction of each alarm state,
// the e-mail account, the two recipient lists with their add dialog, the notification URL, camera
// monitoring, the recording user and folder, and speech. Edits of the alarm store are live in
// memory at once and reach the file when the view closes with SaveAlarmOnClose set; preference
// edits are saved as they are made.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/page/admin_views.h"
#include "admin/page/stored_password.h"
#include "admin/page/test_mail.h"

namespace admin {

// The dialog that adds one recipient to the list named by its hidden `mode` label.
class AddEmailDialog : public ui::Dialog {
 public:
  explicit AddEmailDialog(ui::Container* parent);

  ui::Label Label1{this};
  ui::TextField newemailfld{this};
  ui::Button Button2{this};
  ui::Button Button1{this};
  ui::Label mode{this};

 private:
  void Button1_Action();
  void Button2_Action();
};

// The media player's path to store when the alarm is enabled: `vlcloc` (shell notation) while it
// names an existing file or `candidate` does not exist, else the candidate in shell notation.
std::string MediaPlayerPath(const std::string& vlcloc, const std::filesystem::path& candidate);

class AlarmConfig : public ui::Container {
 public:
  AlarmConfig();

  // Set once Event_Shown has filled the controls; until then no change handler stores anything.
  bool DoneSetup = false;
  // The alarm store is saved when the view closes.
  bool SaveAlarmOnClose = false;

  // Alarm state.
  ui::Label Label10{this};
  ui::PopupMenu PopupMenu10{this};
  ui::Label Label17{this};
  ui::PopupMenu PopupMenu11{this};
  ui::Separator Separator3{this};
  // Reaction per alarm state: rows Disarmed, Home Armed, Armed; columns light, recording, e-mail.
  ui::Label Label18{this};
  ui::Label Label14{this};
  ui::Label Label15{this};
  ui::Label Label16{this};
  ui::Label Label11{this};
  ui::PopupMenu PopupMenu1{this};
  ui::PopupMenu PopupMenu4{this};
  ui::PopupMenu PopupMenu7{this};
  ui::Label Label12{this};
  ui::PopupMenu PopupMenu2{this};
  ui::PopupMenu PopupMenu5{this};
  ui::PopupMenu PopupMenu8{this};
  ui::Label Label13{this};
  ui::PopupMenu PopupMenu3{this};
  ui::PopupMenu PopupMenu6{this};
  ui::PopupMenu PopupMenu9{this};
  ui::Separator Separator4{this};
  // E-mail account.
  ui::Label Label19{this};
  ui::CheckBox UseAlarmCheckbox{this};
  ui::TextField IPAlarmPWfld{this};
  ui::Label Label2{this};
  ui::TextField SMTPServerfld{this};
  ui::Label Label3{this};
  ui::TextField SMTPportfld{this};
  ui::CheckBox SMTPSSLCheckBox{this};
  ui::Label Label4{this};
  ui::TextField SMTPunfld{this};
  ui::Label Label5{this};
  ui::TextField SMTPpwfld{this};
  ui::Label Label6{this};
  ui::TextField SMTPemailfld{this};
  ui::Button Button1{this};
  ui::Separator Separator1{this};
  // Recipients, notification URL and camera monitoring.
  ui::Label Label20{this};
  ui::Label Label7{this};
  ui::ListBox EmailListbox1{this};
  ui::Button deleteemail{this};
  ui::Button addemail{this};
  ui::Label Label8{this};
  ui::ListBox EmailListbox2{this};
  ui::Button deleteemail1{this};
  ui::Button addemail1{this};
  ui::Label Label24{this};
  ui::TextField httpnotificationfld{this};
  ui::CheckBox MonitorCamsCheckBox{this};
  ui::TextField SabotageEmailfld{this};
  ui::CheckBox MonitorCamAccessCheckBox{this};
  ui::TextField CamAccessEmailfld{this};
  ui::Separator Separator7{this};
  AddEmailDialog AddEmailDialog1{this};
  // Recording user and folder.
  ui::Label Label23{this};
  ui::Label Label22{this};
  ui::TextField recusrfld{this};
  ui::Label Label9{this};
  ui::TextField reclocfld{this};
  ui::Separator Separator2{this};
  // Speech.
  ui::CheckBox SpeechCheckbox{this};
  ui::Label Label21{this};
  ui::Button Button2{this};
  ui::Button Button3{this};
  ui::TextField sayfld{this};
  ui::Separator Separator5{this};
  ui::Separator Separator6{this};
  // Brings the outcome of a test e-mail back to the browser while one is under way.
  ui::Timer TestMailTimer{this};

  // Refills both recipient lists from the alarm store.
  void ListEmailAdresses();

 private:
  void Event_Shown();
  void Event_Close();

  // Alarm activation and alarm state.
  void UseAlarmCheckbox_ValueChanged();
  void IPAlarmPWfld_TextChanged();
  void PopupMenu10_Open();
  void PopupMenu10_SelectionChanged();
  void PopupMenu11_Open();
  void PopupMenu11_SelectionChanged();
  // The state popups can be used only while the alarm is enabled.
  void EnableStatePopups();
  // Shows the stored AlarmState, its caption and its entry action and enables the state popups as
  // the check box asks, acting on nothing.
  void ShowAlarmState();

  // Per-state reactions (the nine popups of the grid, bound from one table).
  void ConnectReactions();

  // E-mail account.
  void ConnectAccountFields();
  void SMTPSSLCheckBox_ValueChanged();
  void SMTPpwfld_TextChanged();
  void Button1_Action();

  // Recipients.
  void EmailListbox1_SelectionChanged();
  void EmailListbox2_SelectionChanged();
  void deleteemail_Action();
  void deleteemail1_Action();
  void addemail_Action();
  void addemail1_Action();
  void AddEmailDialog1_Dismissed();
  void DeleteRecipient(const ui::ListBox& list, const char* mode);
  void AddRecipient(const char* mode);

  // Monitoring, speech and recording options.
  void MonitorCamsCheckBox_ValueChanged();
  void SabotageEmailfld_TextChanged();
  void MonitorCamAccessCheckBox_ValueChanged();
  void CamAccessEmailfld_TextChanged();
  void reclocfld_TextChanged();
  void recusrfld_TextChanged();
  void httpnotificationfld_TextChanged();
  void Button2_Action();
  void Button3_Action();
  void SpeechCheckbox_ValueChanged();

  // The stored e-mail password stays on the server; SMTPpwfld carries only what is typed.
  StoredPassword smtp_password_{SMTPpwfld};
  TestMails test_mails_{TestMailTimer};
};

}  // namespace admin
