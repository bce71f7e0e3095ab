// One row of a list of light settings: the setting's name, a slider that tries the setting out
// live at any level (nothing is stored), an icon that opens the setting's editor, a mark that
// deletes the setting (or, in a zone's list, unlinks it from the zone), and a drop target that
// moves a dragged setting in front of this one. The row's setting id lives only in the ID label,
// which covers the row and is the drag source.
//
// A row of a zone's list knows its zone (ZoneID), so that its mark unlinks and a drop lists the
// zone again even after the menu's selection was reset (renaming the zone rebuilds the menu).
#pragma once

#include <string>

#include "ui/ui.h"

namespace admin {

class LightSettingListItem : public ui::Container {
 public:
  LightSettingListItem();

  ui::Label SettingName{this};
  ui::Label ID{this};
  ui::Slider Slider1{this};
  ui::Label DeleteSet{this};
  ui::ImageView ImageView1{this};
  ui::Label SliderVal{this};

  // The zone whose list holds the row; "" in the list of all settings.
  std::string ZoneID;

 private:
  void Event_Shown();
  void ID_Shown();
  void Slider1_ValueChanged();
  void DeleteSet_MouseUp();
  void DeleteSet_MouseDown();
  void ImageView1_MouseDown();
  void ImageView1_MouseUp();
  void Event_DropObject(ui::Widget* source);
};

// The level of a slider from 0 to 250 as the row shows it: "0.4%", "50%", "100%".
std::string LevelPercentText(int level);

}  // namespace admin
