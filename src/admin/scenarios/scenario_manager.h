// The editor of one light scenario: its name, time unit and loop count, and its events (a light
// setting applied at a dim level after a number of time units). Every edit changes the lights
// store in memory at once and retunes the scenario's player; the store is saved when the editor
// closes after a change.
#pragma once

#include <cstdint>
#include <string>

#include "core/xml_document.h"
#include "ui/ui.h"

namespace admin {

class LumivantaAdminPage;

// "hh:mm:ss.ff" for `milliseconds`: the hours keep all their digits, the hundredths are cut.
std::string FormatDuration(std::int64_t milliseconds);

class ScenarioManager : public ui::Container {
 public:
  ScenarioManager();

  ui::Label Label1{this};
  ui::TextField ScenarioNameField{this};
  ui::Label Label2{this};
  ui::PopupMenu TimeScalePopup{this};
  ui::PopupMenu LoopPopup{this};
  ui::Separator Separator1{this};
  ui::Label Label3{this};
  ui::PopupMenu SettingPopup{this};
  ui::Label Dimleveltxt{this};
  ui::Slider dimSlider{this};
  ui::Label Dimleveltxt1{this};
  ui::TextField OffsetField{this};
  ui::Label timetxt{this};
  ui::Button Button3{this};
  ui::Button Button2{this};
  ui::ListBox EventsListBox{this};
  ui::Label Label7{this};
  ui::Button Button1{this};
  ui::Label ID{this};  // the stored scenario's id; "" while a new scenario is not stored yet

  // The lights store was changed in memory and is saved when the editor closes.
  bool SaveOnClose = false;

  // Refills the view from the stored scenario whose id the ID label holds.
  void ListEvents();

 private:
  void EventsListBox_SelectionChanged();
  void Button1_Action();
  void Button2_Action();
  void dimSlider_ValueChanged();
  void TimeScalePopup_SelectionChanged();
  void TimeScalePopup_Open();
  void SettingPopup_Open();
  void LoopPopup_Open();
  void LoopPopup_SelectionChanged();
  void Button3_Action();
  void Event_Close();

  // The new scenario with its first event and its player, stored in one step.
  void StoreNewScenario();
  void AddEventTo(const xml::Node& scenario);
  // name, period and loops from the controls.
  void WriteScenarioFields(const xml::Node& scenario);
  void ShowDuration(const xml::Node& scenario);
  // The event at the list's selected row, or none.
  xml::Node SelectedEvent() const;
  // Every player of the edited scenario gets `change`.
  template <class Change>
  void RetunePlayers(Change change) const;
  // False, after telling the person, when no light setting can be chosen.
  bool HasSettingChoice() const;
  // The offset field's number plus one.
  void AdvanceOffset();
};

// Opens the editor of the stored scenario `id`, or of a new one for "", in the pane of `page`.
void ShowScenarioEditor(LumivantaAdminPage& page, const std::string& id);

}  // namespace admin
