// The schedule view of one day class: a form above the list of the class's schedules. Every
// change goes into the lights store in memory at once, where the minute scheduler finds it; the
// file is saved when the view closes, and only when something was changed.
#pragma once

#include <string>

#include "admin/page/admin_views.h"

namespace admin {

class Schedule : public ui::Container {
 public:
  Schedule();

  // Rebuilds the list from the store: the schedules whose type is the `type` label's text, in
  // store order, with no row selected.
  void ListSchedules();

  ui::ListBox ScheduleListBox{this};
  ui::Button Button1{this};  // "Delete Schedule"
  ui::Button Button2{this};  // "Add Schedule"
  ui::Label Label1{this};
  ui::Label Label2{this};
  ui::Label Dimleveltxt{this};
  ui::Slider dimSlider{this};
  ui::PopupMenu TimePopup{this};
  ui::PopupMenu SettingPopup{this};
  ui::TextField hourFld{this};
  ui::TextField MinuteFld{this};
  ui::Label Label4{this};
  ui::Label type{this};      // the day class, hidden
  ui::Label ID{this};        // the id of the schedule loaded into the form, hidden
  ui::Button Button3{this};  // "Save Schedule"
  ui::PopupMenu sunPopup{this};

  bool SaveOnClose = false;

 private:
  void Event_Close();
  void ScheduleListBox_SelectionChanged();
  void ScheduleListBox_CellClick(int row, int column);
  void Button1_Action();
  void Button2_Action();
  void dimSlider_ValueChanged();
  void TimePopup_SelectionChanged();
  void TimePopup_Open();
  void SettingPopup_Open();
  void hourFld_Open();
  void Button3_Action();
  void sunPopup_Open();

  // Add (id "") and Save: stores the form, then lists again.
  void StoreForm(const std::string& id);
  void NoScheduleLoaded();
};

// The page's ShowSchedule after its ClearList: a new view for the day class `code`, held in the
// session's MySchedule, filling the content pane and listed. Errors end the steps silently.
void ShowSchedule(LumivantaAdminPage& page, const std::string& code);

}  // namespace admin
