// The title bar heading a zone's list of light settings and a light setting's editor: the
// record's name, renamed in place; the record's id in a hidden label; the add popup and button;
// the access popup. Every edit of its view changes the lights store in memory only and sets
// SaveOnClose; closing the bar (the next ClearList) then saves the store once.
//
// The views fill it after building it: MyTitle and id with the record's name and id, AddBtn's
// caption (kAddUnitCaption for a setting, kAddSettingCaption for a zone), the rows of AddPopup
// (tag: the setting's id or the unit's mac), and PopupMenu1's row of the stored access level,
// selected while the popup is disabled so that nothing is written.
#pragma once

#include <cstdint>
#include <string>

#include "ui/ui.h"

namespace admin {

inline constexpr const char* kAddUnitCaption = "Add Unit to Light Setting";
inline constexpr const char* kAddSettingCaption = "Add Light Setting to Zone";

class ListTitle : public ui::Container {
 public:
  ListTitle();

  ui::Label MyTitle{this};
  ui::Label id{this};
  ui::Separator Separator1{this};
  ui::TextField editFld{this};
  ui::ImageView ImageView1{this};
  ui::PopupMenu AddPopup{this};
  ui::Button AddBtn{this};
  ui::Label Label1{this};
  ui::PopupMenu PopupMenu1{this};

  std::int64_t TitleType = 0;
  // Set by every edit of the view (here and in the unit and lamp editors below the bar).
  bool SaveOnClose = false;

  // Selects the access popup's row whose level equals `access` (read as a number) without
  // writing anything; no matching row keeps the selection.
  void ShowAccessLevel(const std::string& access);

 private:
  void Event_Close();
  void MyTitle_MouseUp();
  void editFld_KeyPressed(int key);
  void ImageView1_MouseUp();
  void AddBtn_Action();
  void PopupMenu1_Open();
  void PopupMenu1_SelectionChanged();

  void ToggleRename();
  void CommitRename();
  void LinkSettingToZone(const std::string& setting_id);
  void AddUnitToSetting(const std::string& mac);
};

}  // namespace admin
