// The settings panel of one camera of the alarm store. Edits live in the controls until "Save
// Cam" writes them into every record of the loaded id and saves the alarm store; closing the
// panel drops them. The kind popup fills the stream and picture addresses from a preset, and
// its last row also asks the camera to call the daemon's trigger path on its events.
#pragma once

#include "admin/page/admin_views.h"
#include "core/xml_document.h"

namespace admin {

class IPCam : public ui::Container {
 public:
  IPCam();

  // False while the load fills the controls; set once it has finished.
  bool DoneSetup = false;
  // Set by the first change after the load; only then does "Save Cam" write.
  bool CamHasChanged = false;

  ui::Label Label1{this};
  ui::Label Label2{this};
  ui::Label Label3{this};
  ui::Label Label4{this};
  ui::Label Label5{this};
  ui::Label Label6{this};
  ui::Label Label7{this};
  ui::Label camid{this};
  ui::TextField camnamefld{this};
  ui::TextField camipfld{this};
  ui::TextField camunfld{this};
  ui::TextField campwfld{this};
  ui::TextField camvideourlfld{this};
  ui::TextField camimgurlfld{this};
  ui::PopupMenu PopupMenu2{this};
  ui::PopupMenu PopupMenu1{this};
  ui::CheckBox disarmedCheckBox{this};
  ui::CheckBox homearmedCheckBox{this};
  ui::CheckBox armedCheckBox{this};
  ui::Button Button1{this};
  ui::Link Link1{this};
  ui::Link Link2{this};

 private:
  void Event_Open();
  // The handlers of the fields, the scheme popup and the check boxes: each marks a change once
  // the load is done; the address handlers also keep the two links in step.
  void MarkChanged();
  void camvideourlfld_TextChanged();
  void PopupMenu2_SelectionChanged();
  void camimgurlfld_TextChanged();
  // The picture link opens the scheme and the picture field's address; none while it is empty.
  void LinkPicture();
  void PopupMenu1_SelectionChanged();
  void Button1_Action();

  void Load(const xml::Node& cam);
  void SendRegistration();
};

}  // namespace admin
