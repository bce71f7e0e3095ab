// The editor of one light unit inside an opened light setting: a check box, a level slider and a
// transition slider per channel, the "All Channels" master row and the "[X]" that takes the unit
// out of the setting. Every change is written into the setting's copy of the unit at once; a
// level change also sends the unit its lights as a live preview.
//
// The light-setting editor makes one per light unit of the setting, appends it to the session's
// MyLightSettingUnits, sets the two title-bar calls, fills it (Fill) and embeds it at the
// height Fill gives. The editor never saves: its edits mark the title bar, which saves the
// lights store when the view closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "admin/page/channel_texts.h"
#include "core/xml_document.h"
#include "ui/ui.h"

namespace admin {

class LightSettingUnit : public ui::Container {
 public:
  static constexpr int kRows = 12;
  static constexpr int kBuiltHeight = 563;
  static constexpr int kHiddenRowHeight = 32;

  LightSettingUnit();

  // The setting's copy of the unit; row i edits its element child i.
  xml::Node UnitNode;
  // The guard between the row handlers and the master row: -1 a master drives the rows, 0 to 11
  // the "All Channels" box switches that row, 1 a row handler writes its master, 0 or -10 idle.
  std::int64_t ActiveCtrlIndex = -111;

  // What the editor uses of the title bar of the opened setting (Session().MyListTitle), handed
  // over by the light-setting editor: set its save flag, read the setting id of its `id` label.
  std::function<void()> SetSaveOnClose;
  std::function<std::string()> TitleID;

  ui::Rectangle Rectangle1{this};
  ui::Slider AllTransSlider{this};
  ui::Separator Separator1{this};
  ui::ControlArray<ui::Slider, kRows> TransSliders{this};
  ui::Slider AllChannelSlider{this};
  ui::ControlArray<ui::Slider, kRows> ChannelSliders{this};
  ui::Label UnitName{this}, Label2{this}, Label3{this}, Label4{this};
  ui::CheckBox CheckboxA{this};
  ui::ControlArray<ui::CheckBox, kRows> ChannelCheckBoxes{this};
  ui::Label RemoveUnit{this}, ID{this}, AllChannelSliderVal{this};
  ui::ControlArray<ui::Label, kRows> ChannelSliderVals{this};
  ui::Label AllTransSliderVal{this};
  ui::ControlArray<ui::Label, kRows> TransSliderVals{this};

  // Row i's controls; none (nullptr) for an index outside 0 to 11.
  ui::CheckBox* ChannelCheckBox(std::int64_t index);
  ui::Slider* ChannelSlider(std::int64_t index);
  ui::Label* ChannelSliderVal(std::int64_t index);
  ui::Slider* TransSlider(std::int64_t index);
  ui::Label* TransSliderVal(std::int64_t index);

  // Fills the editor from `unit`, the setting's copy of a light unit, as its creator does: ID
  // and name, the channel rows (hiding those the unit lacks), the master row; values are set
  // while their controls are disabled, so nothing is stored, sent or marked. Relay channels are
  // brought into range in the copy. Returns the height to embed the editor at. Throws
  // std::out_of_range when the copy lacks a channel element its channel count asks for.
  int Fill(const xml::Node& unit);

  void CheckboxA_ValueChanged();
  void CheckboxA_MouseDown();
  void AllTransSlider_ValueChanged();
  void ChannelCheckBox_ValueChanged(int row);
  void TransSlider_ValueChanged(int row);
  void AllChannelSlider_ValueChanged();
  void RemoveUnit_MouseUp();
  void RemoveUnit_MouseDown();
  void ChannelSlider_ValueChanged(int row);

 private:
  // A relay channel ("NO" or "NC", letter case ignored) switches, at level 0 or 1.
  static bool IsRelay(const xml::Node& channel);
  // The channel element of `row`; throws std::out_of_range when the copy has none.
  xml::Node Channel(int row) const;
  bool ChannelOn(int row) const;
  void MarkForSaving();
  std::string SettingID() const;
  // Starts a handler the person raised: a press on "All Channels" that no change followed does
  // not outlive it.
  void UserEdit();

  // Assignments the handlers make to their own controls run nested handlers; those are not the
  // person's edits.
  int nesting_ = 0;
};

}  // namespace admin
