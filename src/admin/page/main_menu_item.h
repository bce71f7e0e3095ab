// One row of the navigation menu: its text, the section arrow of a header and a drop zone over
// the whole row that takes a light setting dragged onto a zone.
#pragma once

#include <cstdint>
#include <string>

#include "ui/ui.h"

namespace admin {

// The menu item types: the kind of record or view each row stands for.
enum MenuItemType : std::int64_t {
  kNoMenuItem = 0,
  kUnitsHeader = 10,
  kUnitRow = 20,
  kSettingsHeader = 30,
  kZoneRow = 40,
  kSchedulesHeader = 50,
  kEveryDayRow = 60,  // 60 to 69: the day classes 0 to 9
  kScenariosHeader = 70,
  kAlarmHeader = 80,
  kCameraRow = 90,
  kRecordingsRow = 99,
};

// The drag action code with which a light-setting row offers its id.
inline constexpr int kSettingDragAction = 1;

class MainMenuItem : public ui::Container {
 public:
  MainMenuItem();

  ui::ImageView ImageView2{this};  // the drop zone
  ui::ImageView ImageView1{this};  // the section arrow
  ui::Label Label1{this};

  std::int64_t ItemType = 0;
  std::string ID;

  void ImageView2_Shown();
  void ImageView2_DropObject(ui::Widget* source);
  void ImageView1_MouseDown();
  void Event_MouseUp();
  void Event_MouseDown();
};

}  // namespace admin
