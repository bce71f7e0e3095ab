// Switching channels and moving their levels and speeds: each change goes into the edited element
// at once, a level change also to the unit as a live preview, and the "All Channels" row and the
// rows keep each other in step through the guard ActiveCtrlIndex.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "admin/channel_editor/light_unit_control.h"
#include "admin/page/channel_texts.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/whole_number.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// These are the values the guard ActiveCtrlIndex takes. The handlers below test it only against
// kAllDrives and kRowWritesAll, so kIdle and kAfterAllChannels both mean that nobody is driving.
constexpr std::int64_t kAllDrives = -1;
constexpr std::int64_t kRowWritesAll = 1;
constexpr std::int64_t kIdle = 0;
constexpr std::int64_t kAfterAllChannels = -10;

// A stored number as a slider value: its leading number, cut towards zero; 0 when none.
int SliderValueOf(const std::string& text) {
  return platform::SaturatedWholeNumber<int>(core::Val(text));
}

// The kind of a row is read from its slider's range, so a relay row must have its maximum set to 1
// before any level or speed is handled.
bool IsRelayRow(const ui::Slider& level) {
  return level.Maximum() == 1;
}

}  // namespace

// The node is looked up afresh on each call, so a change of BtnIndex takes effect at once: 0 gives
// the unit itself, 3 its element btn3.
xml::Node LightUnitControl::Edited() const {
  if (BtnIndex == 0) return UnitNode;
  const std::string name = "btn" + std::to_string(BtnIndex);
  const xml::Node preset = XMLHelper::FindNodeNameInXMLNode(UnitNode, name);
  if (!preset) throw std::out_of_range("the unit has no " + name);
  return preset;
}

xml::Node LightUnitControl::Channel(int row) const {
  // A row finds its channel by position among the child elements, row 0 being the first, so their
  // order must not change.
  const xml::Node channel = Edited().ElementAt(static_cast<std::size_t>(row));
  if (!channel)
    throw std::out_of_range("the edited lights lack channel " + std::to_string(row + 1));
  return channel;
}

// A missing element reads as off here instead of throwing, which lets the mean in
// ChannelSlider_ValueChanged skip it.
bool LightUnitControl::ChannelOn(int row) const {
  const xml::Node channel = Edited().ElementAt(static_cast<std::size_t>(row));
  return channel && channel.Attribute("state") == "1";
}

void LightUnitControl::SendLights() const {
  if (BtnIndex == 0)
    LumivantaModule::SendLightsToUnit(UnitNode, 1.0);
  else
    LumivantaModule::SendLightsToUnit(UnitNode, 1.0, BtnIndex);
}

void LightUnitControl::MarkChanged() {
  Changed = true;
  SaveOnClose = true;
}

void LightUnitControl::UserEdit(const Handling& handling) {
  // Only an outermost handler may clear a leftover -1. A nested one was raised by the All row's
  // own loop, which still needs the guard while it goes through the remaining rows.
  if (handling.Outermost() && ActiveCtrlIndex == kAllDrives) ActiveCtrlIndex = kIdle;
}

void LightUnitControl::CheckboxA_MouseDown() {
  // The press comes before the value change and marks it as the person's. Without this mark
  // CheckboxA_ValueChanged leaves the rows alone.
  ActiveCtrlIndex = kAllDrives;
  Changed = true;
}

void LightUnitControl::CheckboxA_ValueChanged() {
  Handling handling(*this);
  // The row handlers raised here run nested, so they see -1 and skip the mean and the preview that
  // a single row's edit would cause.
  if (ActiveCtrlIndex == kAllDrives)
    for (int i = 0; i < kRows; ++i) ChannelCheckBoxes[i].SetValue(CheckboxA.Value());
  SaveOnClose = true;
  ActiveCtrlIndex = kAfterAllChannels;
}

void LightUnitControl::ChannelCheckBox_ValueChanged(int row) {
  Handling handling(*this);
  ui::CheckBox& box = ChannelCheckBoxes[row];
  // A disabled box is still being filled by the creator, so its value must not reach the store.
  if (!box.Enabled()) return;
  UserEdit(handling);
  ui::Slider& level = ChannelSliders[row];
  ui::Slider& speed = TransSliders[row];
  const xml::Node channel = Channel(row);
  // The sliders are enabled before their values are set, because their handlers write to the store
  // only while enabled.
  level.SetEnabled(box.Value());
  speed.SetEnabled(box.Value());
  if (box.Value()) {
    // The state must be stored before the level is set: the level's handler takes its mean through
    // ChannelOn, which reads this attribute.
    channel.SetAttribute("state", "1");
    level.SetValue(SliderValueOf(channel.Attribute("value")));
    speed.SetValue(SliderValueOf(channel.Attribute("dimspeed")));
  } else {
    // The stored value and dimspeed stay untouched, so switching the channel on again brings both
    // back.
    channel.SetAttribute("state", "0");
    ChannelSliderVals[row].SetText("Disabled");
  }
  MarkChanged();
}

void LightUnitControl::ChannelSlider_ValueChanged(int row) {
  Handling handling(*this);
  ui::Slider& level = ChannelSliders[row];
  if (level.Enabled()) {
    UserEdit(handling);
    Channel(row).SetAttribute("value", std::to_string(level.Value()));
    // When the All row drives, it sends the lights once after its loop, so the rows must not each
    // send them.
    if (ActiveCtrlIndex != kAllDrives) {
      // The mean level of the channels that are on, a relay that is on counting as full.
      double sum = 0;
      int on = 0;
      for (int i = 0; i < kRows; ++i) {
        if (!ChannelOn(i)) continue;
        const ui::Slider& other = ChannelSliders[i];
        // With two dimmers at 100 and 200 and a relay at 1, the sum is 100 + 200 + 250 = 550, and
        // 550 / 3 is shown as 183.
        sum += IsRelayRow(other) ? other.Value() * 250.0 : other.Value();
        ++on;
      }
      // With the guard at 1 the All slider's handler only updates its label. Otherwise it would
      // write the mean back into the rows and level them all.
      ActiveCtrlIndex = kRowWritesAll;
      AllChannelSlider.SetValue(on == 0 ? 0 : platform::SaturatedWholeNumber<int>(sum / on));
      ActiveCtrlIndex = kIdle;
      SendLights();
      MarkChanged();
    }
  }
  ChannelSliderVals[row].SetText(LevelText(level.Value(), level.Maximum()));
}

void LightUnitControl::TransSlider_ValueChanged(int row) {
  Handling handling(*this);
  ui::Slider& speed = TransSliders[row];
  if (speed.Enabled()) {
    UserEdit(handling);
    if (IsRelayRow(ChannelSliders[row])) {
      // A relay switches without a transition.
      speed.SetMaximum(0);
      speed.SetValue(0);
    }
    if (ActiveCtrlIndex != kAllDrives) {
      Channel(row).SetAttribute("dimspeed", std::to_string(speed.Value()));
      int sum = 0;
      for (int i = 0; i < kRows; ++i) sum += TransSliders[i].Value();
      ActiveCtrlIndex = kRowWritesAll;
      // Unlike the level's mean, this one counts the rows that are off too, and it drops the
      // fraction: one row at 30 and eleven at 1 give 41 / 12 = 3.
      AllTransSlider.SetValue(sum / kRows);
      ActiveCtrlIndex = kIdle;
      MarkChanged();
    }
  }
  TransSliderVals[row].SetText(TransitionText(speed.Value()));
}

void LightUnitControl::AllChannelSlider_ValueChanged() {
  Handling handling(*this);
  const int all = AllChannelSlider.Value();
  if (AllChannelSlider.Enabled() && ActiveCtrlIndex != kRowWritesAll) {
    // Keeps the row handlers from writing a new mean into this slider while the loop is still
    // setting rows.
    ActiveCtrlIndex = kAllDrives;
    for (int i = 0; i < kRows; ++i) {
      if (ChannelOn(i)) {
        ui::Slider& level = ChannelSliders[i];
        // At 120 a dimmer gets 120 and a relay, whose maximum is 1, gets 1; at 0 both get 0.
        const int value = std::min(all, level.Maximum());
        level.SetValue(value);
        Channel(i).SetAttribute("value", std::to_string(value));
      }
      const ui::PopupMenu& kind = ColorPopupMenus[i];
      // The kind is stored for every row, also for those that are off.
      Channel(i).SetAttribute("color", kind.RowTag(kind.ListIndex()));
    }
    ActiveCtrlIndex = kIdle;
    SendLights();
    MarkChanged();
  }
  AllChannelSliderVal.SetText(LevelText(all, 250));
}

void LightUnitControl::AllTransSlider_ValueChanged() {
  Handling handling(*this);
  const int all = AllTransSlider.Value();
  if (AllTransSlider.Enabled() && ActiveCtrlIndex != kRowWritesAll) {
    ActiveCtrlIndex = kAllDrives;
    for (int i = 0; i < kRows; ++i) {
      // Channels that are off keep their stored speed.
      if (!ChannelOn(i)) continue;
      const int speed = IsRelayRow(ChannelSliders[i]) ? 0 : all;
      TransSliders[i].SetValue(speed);
      Channel(i).SetAttribute("dimspeed", std::to_string(speed));
    }
    ActiveCtrlIndex = kIdle;
    MarkChanged();
  }
  // The label follows the slider in every case, also when a row moved it or it is disabled.
  AllTransSliderVal.SetText(TransitionText(all));
}

}  // namespace admin
