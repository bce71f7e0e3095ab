// The handlers behind the check boxes and sliders: each change goes into the setting's copy of the
// unit at once, a level change also to the unit as a live preview, and the master row and the
// channel rows keep each other in step through the guard ActiveCtrlIndex.
#include <stdexcept>
#include <string>

#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "platform/whole_number.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// Counts the handlers' own assignments, whose nested handlers are not the person's edits.
class Nested {
 public:
  // Lives for one scope around an assignment to a control, so the depth falls back even when a
  // nested handler throws, as Channel can.
  explicit Nested(int& depth) : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  // A copy would lower the depth a second time when destroyed.
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  int& depth_;
};

// The values of ActiveCtrlIndex, which tells a handler who caused its change. While the master
// drives, row handlers skip the averaging; while a row writes the master, the master's handler
// updates only its text. CheckboxA_ValueChanged also puts plain row numbers there.
constexpr std::int64_t kMasterDrives = -1;
constexpr std::int64_t kRowWritesMaster = 1;
constexpr std::int64_t kIdle = 0;
constexpr std::int64_t kAfterAllChannels = -10;

}  // namespace

// Throws instead of returning an empty node, so a handler never writes attributes to a channel
// that the copy lacks.
xml::Node LightSettingUnit::Channel(int row) const {
  const xml::Node channel = UnitNode.ElementAt(static_cast<std::size_t>(row));
  if (!channel) throw std::out_of_range("the unit copy lacks channel " + std::to_string(row + 1));
  return channel;
}

// A copy with fewer than twelve channels has its missing ones off.
bool LightSettingUnit::ChannelOn(int row) const {
  const xml::Node channel = UnitNode.ElementAt(static_cast<std::size_t>(row));
  return channel && channel.Attribute("state") == "1";
}

void LightSettingUnit::MarkForSaving() {
  if (SetSaveOnClose) SetSaveOnClose();
}

std::string LightSettingUnit::SettingID() const {
  return TitleID ? TitleID() : "";
}

// An edit by the person on a single row ends a master mode left over from a press on CheckboxA.
// Nested changes leave the guard alone, since the master's loop is still running.
void LightSettingUnit::UserEdit() {
  if (nesting_ == 0 && ActiveCtrlIndex == kMasterDrives) ActiveCtrlIndex = kIdle;
}

void LightSettingUnit::CheckboxA_MouseDown() {
  // Only a press arms the master mode, so a change of CheckboxA without one doesn't spread to the
  // rows.
  ActiveCtrlIndex = kMasterDrives;
}

void LightSettingUnit::CheckboxA_ValueChanged() {
  if (ActiveCtrlIndex == kMasterDrives) {
    for (int i = 0; i < kRows; ++i) {
      // A row number is never kMasterDrives, so each box that goes on is treated like a single
      // edit: its slider handler averages the levels and sends them to the unit.
      ActiveCtrlIndex = i;
      Nested nested(nesting_);
      ChannelCheckBoxes[i].SetValue(CheckboxA.Value());
    }
  }
  ActiveCtrlIndex = kAfterAllChannels;
  MarkForSaving();
}

void LightSettingUnit::ChannelCheckBox_ValueChanged(int row) {
  ui::CheckBox& box = ChannelCheckBoxes[row];
  if (!box.Enabled()) return;
  UserEdit();
  ui::Slider& level = ChannelSliders[row];
  const xml::Node channel = Channel(row);
  Nested nested(nesting_);
  if (box.Value()) {
    // The slider must be enabled and the state stored before the level is set: the slider's
    // handler ignores a disabled slider, and its average counts only channels that are on.
    level.SetEnabled(true);
    TransSliders[row].SetEnabled(true);
    channel.SetAttribute("state", "1");
    const int on = IsRelay(channel) ? 1 : 250;
    channel.SetAttribute("value", std::to_string(on));
    level.SetValue(on);
  } else {
    // Disabled before the level drops to 0, so the slider's handler stores and sends nothing for
    // it.
    level.SetEnabled(false);
    TransSliders[row].SetEnabled(false);
    level.SetValue(0);
    channel.SetAttribute("state", "0");
    channel.SetAttribute("value", "251");
    // Comes after SetValue, whose handler writes a level text into the same label.
    ChannelSliderVals[row].SetText("Disabled");
  }
  MarkForSaving();
}

void LightSettingUnit::ChannelSlider_ValueChanged(int row) {
  ui::Slider& level = ChannelSliders[row];
  if (level.Enabled()) {
    UserEdit();
    Channel(row).SetAttribute("value", std::to_string(level.Value()));
    if (ActiveCtrlIndex != kMasterDrives) {
      std::int64_t sum = 0, on = 0;
      // Only channels that are on count: levels 250, 100 and 1 give 351 / 3 = 117 for the master.
      // With none on, the master goes to 0.
      for (int i = 0; i < kRows; ++i) {
        if (!ChannelOn(i)) continue;
        sum += ChannelSliders[i].Value();
        ++on;
      }
      const int master = on == 0 ? 0 : static_cast<int>(sum / on);
      // Keeps the master's handler from copying the average back over the individual levels.
      ActiveCtrlIndex = kRowWritesMaster;
      {
        Nested nested(nesting_);
        AllChannelSlider.SetValue(master);
      }
      ActiveCtrlIndex = kIdle;
      LumivantaModule::SendLightsToUnit(UnitNode, 1.0);
      MarkForSaving();
    }
  }
  // Outside the condition, so the text follows the slider also when it is disabled or moved by the
  // master.
  ChannelSliderVals[row].SetText(LevelText(level.Value(), level.Maximum()));
}

void LightSettingUnit::TransSlider_ValueChanged(int row) {
  ui::Slider& transition = TransSliders[row];
  if (transition.Enabled()) {
    UserEdit();
    if (ChannelSliders[row].Maximum() == 1) {
      // A relay switches without a transition; each change runs this handler again, nested.
      Nested nested(nesting_);
      transition.SetMaximum(0);
      transition.SetValue(0);
    }
    if (ActiveCtrlIndex != kMasterDrives) {
      Channel(row).SetAttribute("dimspeed", std::to_string(transition.Value()));
      std::int64_t sum = 0;
      // Unlike the level average, this one covers all the rows, whether they are on or off.
      for (int i = 0; i < kRows; ++i) sum += TransSliders[i].Value();
      ActiveCtrlIndex = kRowWritesMaster;
      {
        Nested nested(nesting_);
        AllTransSlider.SetValue(static_cast<int>(sum / kRows));
      }
      ActiveCtrlIndex = kIdle;
      MarkForSaving();
    }
  }
  TransSliderVals[row].SetText(TransitionText(transition.Value()));
}

void LightSettingUnit::AllChannelSlider_ValueChanged() {
  if (AllChannelSlider.Enabled() && ActiveCtrlIndex != kRowWritesMaster) {
    ActiveCtrlIndex = kMasterDrives;
    for (int i = 0; i < kRows; ++i) {
      if (!ChannelOn(i)) continue;
      ui::Slider& level = ChannelSliders[i];
      // The raised depth keeps UserEdit in the row's handler from clearing the master mode halfway
      // through the loop.
      Nested nested(nesting_);
      // A relay's slider ends at 1, so a master level of 117 sets it to 1, and 0 switches it off.
      level.SetValue(std::min(AllChannelSlider.Value(), level.Maximum()));
    }
    ActiveCtrlIndex = kIdle;
    // Sent once after the loop, because the row handlers skip sending while the master drives.
    LumivantaModule::SendLightsToUnit(UnitNode, 1.0);
    MarkForSaving();
  }
  AllChannelSliderVal.SetText(LevelText(AllChannelSlider.Value(), 250));
}

void LightSettingUnit::AllTransSlider_ValueChanged() {
  if (AllTransSlider.Enabled() && ActiveCtrlIndex != kRowWritesMaster) {
    ActiveCtrlIndex = kMasterDrives;
    const int master = AllTransSlider.Value();
    for (int i = 0; i < kRows; ++i) {
      if (!ChannelOn(i)) continue;
      const int speed = ChannelSliders[i].Maximum() == 1 ? 0 : master;
      {
        Nested nested(nesting_);
        TransSliders[i].SetValue(speed);
      }
      // Written here because the row's own handler doesn't store the transition while the master
      // drives.
      Channel(i).SetAttribute("dimspeed", std::to_string(speed));
    }
    ActiveCtrlIndex = kIdle;
    MarkForSaving();
  }
  AllTransSliderVal.SetText(TransitionText(AllTransSlider.Value()));
}

}  // namespace admin
