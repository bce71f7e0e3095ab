// The daemon settings panel: one tall scrolling column of sections (recovery mail account,
// passwords, backup, restore, web interface options, HTTPS, status forwarding, input takeover and
// the server buttons that stay disabled). Each section's handlers live in a file of their own.
//
// Loading must not act as a person's change: the guarded controls are created disabled, set from
// the stores and only then enabled, and their change handlers act only while enabled; the
// forwarding popup, created enabled, is guarded by the session's MouseIsDown (22 while loading).
#pragma once

#include <string>
#include <vector>

#include "admin/page/stored_password.h"
#include "admin/page/test_mail.h"
#include "ui/ui.h"

namespace admin {

class MDSettings : public ui::Container {
 public:
  MDSettings();

  // The controls in the panel's declared order, which is also the order of the open pass.
  ui::Label Label1{this}, Label2{this}, Label3{this}, Label4{this};
  ui::TextField pw{this}, apw{this}, dpw{this}, dpw1{this};
  ui::Button Button1{this};
  ui::Separator Separator1{this};
  ui::Button Button2{this};
  ui::FileUploader FileUploader1{this};
  ui::Label Label6{this};
  ui::Separator Separator2{this};
  ui::Button Button3{this};
  ui::Separator Separator3{this};
  ui::Button UpdateBtn1{this};
  ui::Separator Separator4{this};
  ui::Button UpdateBtn2{this};
  ui::Label Label7{this}, Label8{this};
  ui::TextField CNFld{this};
  ui::Button UpdateBtn3{this};
  ui::Label Label9{this};
  ui::Button UpdateBtn4{this}, UpdateBtn5{this};
  ui::Separator Separator5{this}, Separator6{this}, Separator7{this};
  ui::Button UpdateBtn7{this};
  ui::Separator Separator8{this};
  ui::Label Label11{this};
  ui::PopupMenu EventFWPopup{this};
  ui::TextField EventFWURLfld{this};
  ui::Button Button4{this};
  ui::Separator Separator9{this};
  ui::Label Label12{this};
  ui::PopupMenu PopupMenu1{this};
  ui::Separator Separator10{this};
  ui::Label Label13{this};
  ui::PopupMenu PopupMenu2{this};
  ui::CheckBox ConflictCheckbox{this}, ConflictCheckbox1{this};
  ui::TextField SMTPServerfld{this};
  ui::Label Label14{this}, Label15{this};
  ui::TextField SMTPportfld{this};
  ui::CheckBox SMTPSSLCheckBox{this};
  ui::Label Label16{this};
  ui::TextField SMTPunfld{this};
  ui::Label Label17{this};
  ui::TextField SMTPpwfld{this};
  ui::Label Label18{this};
  ui::TextField SMTPemailfld{this};
  ui::Button Button5{this};
  ui::Label Label19{this};
  ui::Separator Separator11{this};
  ui::CheckBox NotifyFailedLoginsCheckbox{this};
  ui::Label Label20{this}, Label21{this}, Label22{this};
  ui::Button Button6{this};
  ui::CheckBox HideScenarioCheckbox{this};
  ui::PopupMenu PopupMenu3{this};
  ui::Label Label23{this};
  ui::TextArea MenuTitleHook{this}, PreMenuHook{this}, PostMenuHook{this};
  ui::Button Button7{this}, Button8{this};
  // Brings the outcome of a test e-mail back to the browser while one is under way.
  ui::Timer TestMailTimer{this};

  bool SaveAlarmOnClose = false;

 private:
  // The panel (md_settings.cpp).
  void LayOut();
  void Connect();
  void Event_Open();
  void Event_Close();
  void ServerButton_Action() {}

  // Access passwords (access_passwords.cpp).
  void LoadPasswords();
  void Button1_Action();

  // Recovery mail account and failed-login notice (recovery_account.cpp).
  void LoadRecoveryAccount();
  void AccountEdit(const ui::Widget& control, const char* attribute, const std::string& value);
  void SMTPServerfld_TextChanged();
  void SMTPportfld_TextChanged();
  void SMTPSSLCheckBox_ValueChanged();
  void SMTPunfld_TextChanged();
  void SMTPpwfld_TextChanged();
  void SMTPemailfld_TextChanged();
  void Button5_Action();
  void NotifyFailedLoginsCheckbox_ValueChanged();

  // Backup and restore (store_backup.cpp).
  void Button2_Action();
  void Button7_Action();
  void Button8_Action();
  void Button3_Action();
  void FileUploader1_FileAdded(const std::string& name);
  void FileUploader1_FileTooLarge();
  void FileUploader1_UploadComplete(const std::vector<ui::UploadedFile>& files);

  // HTTPS (https_rows.cpp).
  void CNFld_Open();
  void CNFld_MouseDown();
  void Label7_Open();
  void UpdateBtn2_Open();
  void UpdateBtn2_Action();
  void UpdateBtn3_Action();

  // Status forwarding and input takeover (forwarding_rows.cpp).
  void EventFWPopup_SelectionChanged();
  void EventFWURLfld_TextChanged();
  void Button4_Action();
  void PopupMenu1_Shown();
  void PopupMenu1_SelectionChanged();
  void ConflictCheckbox_Shown();
  void ConflictCheckbox_ValueChanged();
  void ConflictCheckbox1_Shown();
  void ConflictCheckbox1_ValueChanged();

  // Web interface options (web_interface_rows.cpp).
  void PopupMenu3_Shown();
  void PopupMenu3_SelectionChanged();
  void PopupMenu2_Shown();
  void PopupMenu2_SelectionChanged();
  void HideScenarioCheckbox_ValueChanged();
  void Button6_Action();

  TestMails test_mails_{TestMailTimer};
  // The stored passwords stay on the server; the fields carry only what the person types.
  StoredPassword user_password_{pw}, alarm_password_{apw}, admin_password_{dpw};
  StoredPassword mail_password_{SMTPpwfld};
};

}  // namespace admin
