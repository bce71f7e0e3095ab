// The channel editor of one light unit: the Default tab (the unit's power-on lights) and the
// Input tabs (the lights an input applies) of the light-unit panel. Twelve channel rows, each
// with an on/off box captioned with the channel's name, a pencil that renames the channel, its
// kind and wattage, its level and its transition speed; an "All Channels" row drives them all.
//
// Every edit goes into the lights store in memory at once, and a level change is previewed on the
// unit. Closing the editor stores the edited lights in the unit when they changed, and saves the
// lights store when anything was edited.
//
// The panel makes a new editor for each visit to a tab, then, before filling the rows through
// the accessors, sets BtnIndex, UnitNode and UnitID (this editor lies below the panel and knows
// it only through these). Values set while a row's controls are still disabled only relabel it.
#pragma once

#include <cstdint>
#include <string>

#include "core/xml_document.h"
#include "ui/ui.h"

namespace admin {

class LightUnitControl : public ui::Container {
 public:
  static constexpr int kRows = 12;

  LightUnitControl();

  // Set by the creator right after construction.
  // What the rows edit: 0 the unit's default lights, N the preset of input N (element btnN).
  std::int64_t BtnIndex = 0;
  // The registry's element of the unit (the panel's UnitNode).
  xml::Node UnitNode;
  // The unit's MAC as the panel's ID label shows it: every element of the unit in the store
  // (the registry's and the light settings' copies) carries it.
  std::string UnitID;

  // The edited lights must be stored in the unit at close.
  bool Changed = false;
  // The lights store must be saved at close.
  bool SaveOnClose = false;
  // The row whose channel name EditChNameFld edits.
  std::int64_t ChannelIndex = 0;
  // The guard between the "All Channels" row and the rows: -1 the All row drives the rows, 1 a
  // row writes an All slider, 0 idle, -10 at start and after the "All Channels" box was applied.
  std::int64_t ActiveCtrlIndex = -10;

  ui::Rectangle Rectangle1{this};
  ui::Label Label2{this};
  ui::CheckBox CheckboxA{this};
  ui::Label Label3{this}, Label4{this};
  ui::Slider AllTransSlider{this};
  ui::Separator Separator1{this};
  ui::Label AllChannelSliderVal{this};
  ui::Slider AllChannelSlider{this};
  ui::TextField EditChNameFld{this};
  ui::Label AllTransSliderVal{this};
  ui::Label Label5{this}, Label6{this};

  ui::ControlArray<ui::CheckBox, kRows> ChannelCheckBoxes{this};
  ui::ControlArray<ui::Slider, kRows> TransSliders{this};
  ui::ControlArray<ui::Label, kRows> ChannelSliderVals{this};
  ui::ControlArray<ui::Slider, kRows> ChannelSliders{this};
  ui::ControlArray<ui::ImageView, kRows> EditNames{this};
  ui::ControlArray<ui::Label, kRows> TransSliderVals{this};
  ui::ControlArray<ui::PopupMenu, kRows> ColorPopupMenus{this};
  ui::ControlArray<ui::PopupMenu, kRows> WattagePopupMenus{this};
  ui::ControlArray<ui::TextField, kRows> WattFlds{this};

  // Row i's controls; none (nullptr) for an index outside 0 to 11.
  ui::CheckBox* ChannelCheckBox(std::int64_t index);
  ui::Slider* TransSlider(std::int64_t index);
  ui::Label* ChannelSliderVal(std::int64_t index);
  ui::Slider* ChannelSlider(std::int64_t index);
  ui::ImageView* EditName(std::int64_t index);
  ui::Label* TransSliderVal(std::int64_t index);
  ui::PopupMenu* ColorPopupMenu(std::int64_t index);
  ui::PopupMenu* WattagePopupMenu(std::int64_t index);
  ui::TextField* WattFld(std::int64_t index);

  // Switches and levels.
  void CheckboxA_ValueChanged();
  void CheckboxA_MouseDown();
  void AllTransSlider_ValueChanged();
  void ChannelCheckBox_ValueChanged(int row);
  void TransSlider_ValueChanged(int row);
  void ChannelSlider_ValueChanged(int row);
  void AllChannelSlider_ValueChanged();
  // Names, kinds, wattages.
  void EditName_MouseUp(int row);
  void EditChNameFld_KeyPressed(int key);
  void ColorPopupMenu_Open(int row);
  void ColorPopupMenu_SelectionChanged(int row);
  void ColorPopupMenu_MouseDown();
  void WattagePopupMenu_Open(int row);
  void WattagePopupMenu_SelectionChanged(int row);
  void WattagePopupMenu_MouseDown();
  void WattFld_KeyPressed(int row);
  // Stores the lights in the unit (when Changed) and saves the store (when SaveOnClose), the
  // saving once the unit has settled (AdminSession::SettleUnits).
  void Event_Close();

 private:
  // The element the rows edit: the unit's, or its preset btnN; throws std::out_of_range when the
  // unit has no such preset.
  xml::Node Edited() const;
  // Channel `row` of the edited element; throws std::out_of_range when it has none.
  xml::Node Channel(int row) const;
  bool ChannelOn(int row) const;
  // The live preview: the edited lights sent to the unit.
  void SendLights() const;
  void MarkChanged();
  // What closing does after the unit has settled.
  void FinishClosing();
  // Opens the rename field on `row`, and commits the rename that is open.
  void OpenRename(int row);
  void CommitRename();

  // Marks a handler running for its lifetime. The outermost one answers an event of the person
  // (or an assignment of the creator); the handlers that its own assignments raise run nested.
  class Handling {
   public:
    explicit Handling(LightUnitControl& view) : depth_(view.handler_depth_) { ++depth_; }
    ~Handling() { --depth_; }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;
    bool Outermost() const { return depth_ == 1; }

   private:
    int& depth_;
  };
  // At the start of a handler of the person: a press on "All Channels" that no change followed
  // does not outlive it.
  void UserEdit(const Handling& handling);

  int handler_depth_ = 0;
};

}  // namespace admin
