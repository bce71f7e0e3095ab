// The editor's controls, their layout and the filling from the setting's copy of a unit.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>

#include "admin/page/row_element.h"
#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "admin/styles/named_styles.h"
#include "core/text_values.h"
#include "platform/ignoring_case.h"
#include "platform/whole_number.h"
#include "units/unit_status_report.h"

namespace admin {

namespace {

// The rows have no constant pitch: the tops of each row's check box and sliders, and of its two
// value labels.
constexpr std::array<int, LightSettingUnit::kRows> kRowTops = {136, 170, 204, 238, 272, 306,
                                                               340, 374, 408, 442, 472, 503};
// Each value label sits 11 to 14 pixels above its row's controls, for instance 125 against 136 in
// the first row. Both arrays are indexed by row up to kRows. std::array fills missing initializers
// with 0, so a larger kRows without new entries here would put the added rows at the top edge.
constexpr std::array<int, LightSettingUnit::kRows> kLabelTops = {125, 158, 192, 226, 260, 294,
                                                                 326, 362, 396, 430, 460, 490};

// Unit kinds with four channels when the copy gives no channel count.
constexpr const char* kFourChannelKinds[] = {"DIM", "PoE", "SLD", "LSD"};

std::int64_t WholeOf(const std::string& text) {
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text));
}

int SliderValueOf(const std::string& text) {
  return platform::SaturatedWholeNumber<int>(core::Val(text));
}

// The channel's name: the text of its first child ("" when it has none).
std::string ChannelName(const xml::Node& channel) {
  // A channel without children gives a node that tests false, so the test for text must come after
  // it.
  const xml::Node first = channel.FirstChild();
  return first && first.IsText() ? first.Text() : "";
}

// The rows shown and the divisor of the master row: a unit has at most twelve channels, whatever
// its copy claims.
std::int64_t ChannelCount(const xml::Node& unit) {
  // A count above twelve is cut, so 16 gives 12, while 8 stays 8. A negative count passes through
  // as it is, and Fill then hides all the rows.
  const std::int64_t n = WholeOf(unit.Attribute("channels"));
  if (n != 0) return std::min<std::int64_t>(n, LightSettingUnit::kRows);
  // Reached when the count reads as 0. The kind is compared by its beginning with letter case
  // ignored, so "dim" followed by anything gives 4, and a kind outside the list gives all twelve
  // rows. The result is therefore never 0, which Fill relies on when it divides.
  const std::string type = unit.Attribute("type");
  for (const char* kind : kFourChannelKinds)
    if (platform::StartsWithIgnoringCase(type, kind)) return 4;
  return LightSettingUnit::kRows;
}

}  // namespace

bool LightSettingUnit::IsRelay(const xml::Node& channel) {
  const std::string color = channel.Attribute("color");
  return platform::EqualsIgnoringCase(color, "NO") || platform::EqualsIgnoringCase(color, "NC");
}

// Builds the editor in its full twelve-row form with each value control disabled. Fill is meant to
// run once on such a fresh editor: it hides rows, unticks boxes and lowers slider maxima, but
// never does the reverse.
LightSettingUnit::LightSettingUnit() {
  using enum ui::Lock;
  using styles::Lables, styles::LablesRight, ui::Cursor, ui::Z;
  SetDesignSize(700, kBuiltHeight);
  SetStyle(styles::Bkgnd::New());
  SetCursor(Cursor::Inherit);
  SetZIndex(1);

  Lay(UnitName, {20, 20, 429, 22}, Left | Top | Right, styles::MenuTxtB::New(),
      "Constant Current Driver", Z{1}, Cursor::Arrow);
  Lay(ID, {501, 20, 155, 22}, Top | Right, LablesRight::New(), "ID", Z{22}, Cursor::Arrow);
  Lay(RemoveUnit, {670, 4, 25, 22}, Top | Right, LablesRight::New(), "[X]", Z{61},
      Cursor::PointingHand);
  // Ends 20 pixels above the bottom edge (563 - 54 - 489) and is locked to both top and bottom, so
  // that it can follow the lower height that Fill returns when rows are hidden.
  Lay(Rectangle1, {20, 54, 660, 489}, Left | Top | Right | Bottom, styles::BkgndBright::New(),
      Z{2});
  Lay(Label2, {38, 54, 100, 22}, Left | Top, Lables::New(), "On/Off", Z{3}, Cursor::Arrow);
  Lay(Label3, {190, 54, 380, 22}, Left | Top | Right, styles::LablesCenter::New(), "Intensity",
      Z{5}, Cursor::Arrow);
  Lay(Label4, {555, 54, 107, 22}, Top | Right, LablesRight::New(), "Transition speed", Z{6},
      Cursor::Arrow);
  Lay(CheckboxA, {38, 88, 140, 22}, Left | Top, Lables::New(), "All Channels", Z{4},
      Cursor::PointingHand);
  Lay(AllChannelSlider, {190, 88, 380, 18}, Left | Top | Right, Z{47}, Cursor::PointingHand);
  Lay(AllChannelSliderVal, {499, 76, 71, 18}, Top | Right, LablesRight::New(), "Untitled", Z{34},
      Cursor::Arrow);
  Lay(AllTransSlider, {582, 88, 80, 18}, Top | Right, Z{7}, Cursor::PointingHand);
  Lay(AllTransSliderVal, {591, 76, 72, 18}, Top | Right, LablesRight::New(), "Untitled", Z{48},
      Cursor::Arrow);
  Lay(Separator1, {38, 122, 624, 2}, Left | Top | Right, Z{8});
  RemoveUnit.SetHelpTag("Remove unit from setting");
  AllChannelSlider.SetMaximum(250);
  AllTransSlider.SetMaximum(80);
  // The master sliders stay disabled until Fill has set their averages.
  AllChannelSlider.SetEnabled(false);
  AllTransSlider.SetEnabled(false);

  for (int i = 0; i < kRows; ++i) {
    const int top = kRowTops[i], label_top = kLabelTops[i];
    // The Z values of the controls are all different, from 1 to 73. The first row's box takes 9
    // and its transition slider 10, so the other boxes run from 11 to 21. ID holds 22, and the
    // other transition sliders follow from 23 to 33. A new control or row needs numbers outside
    // these ranges.
    Lay(ChannelCheckBoxes[i], {38, top, 140, 22}, Left | Top, Lables::New(), "Untitled",
        Z{i == 0 ? 9 : 10 + i}, Cursor::PointingHand);
    Lay(ChannelSliders[i], {190, top, 380, 18}, Left | Top | Right, Z{62 + i},
        Cursor::PointingHand);
    Lay(ChannelSliderVals[i], {499, label_top, 71, 18}, Top | Right, LablesRight::New(), "Untitled",
        Z{35 + i}, Cursor::Arrow);
    Lay(TransSliders[i], {582, top, 80, 18}, Top | Right, Z{i == 0 ? 10 : 22 + i},
        Cursor::PointingHand);
    Lay(TransSliderVals[i], {i == 7 || i == 10 ? 591 : 592, label_top, 71, 18}, Top | Right,
        LablesRight::New(), "Untitled", Z{49 + i}, Cursor::Arrow);
    // Ticked before the handler is connected, so this assignment raises no row handler. Fill only
    // unticks the boxes of channels whose state is 0 and relies on the others starting ticked.
    ChannelCheckBoxes[i].SetValue(true);
    ChannelSliders[i].SetMaximum(250);
    TransSliders[i].SetMaximum(80);
    for (ui::Widget* off : std::initializer_list<ui::Widget*>{&ChannelCheckBoxes[i],
                                                              &ChannelSliders[i], &TransSliders[i]})
      off->SetEnabled(false);
    // The row index is captured by value, because i no longer exists when the handlers run.
    ChannelCheckBoxes[i].ValueChanged.Connect([this, i] { ChannelCheckBox_ValueChanged(i); });
    ChannelSliders[i].ValueChanged.Connect([this, i] { ChannelSlider_ValueChanged(i); });
    TransSliders[i].ValueChanged.Connect([this, i] { TransSlider_ValueChanged(i); });
  }

  CheckboxA.ValueChanged.Connect(this, &LightSettingUnit::CheckboxA_ValueChanged);
  CheckboxA.MouseDown.Connect(this, &LightSettingUnit::CheckboxA_MouseDown);
  AllTransSlider.ValueChanged.Connect(this, &LightSettingUnit::AllTransSlider_ValueChanged);
  AllChannelSlider.ValueChanged.Connect(this, &LightSettingUnit::AllChannelSlider_ValueChanged);
  RemoveUnit.MouseUp.Connect(this, &LightSettingUnit::RemoveUnit_MouseUp);
  RemoveUnit.MouseDown.Connect(this, &LightSettingUnit::RemoveUnit_MouseDown);
  RunOpenPass();
}

ui::CheckBox* LightSettingUnit::ChannelCheckBox(std::int64_t index) {
  return RowElement(ChannelCheckBoxes, index);
}
ui::Slider* LightSettingUnit::ChannelSlider(std::int64_t index) {
  return RowElement(ChannelSliders, index);
}
ui::Label* LightSettingUnit::ChannelSliderVal(std::int64_t index) {
  return RowElement(ChannelSliderVals, index);
}
ui::Slider* LightSettingUnit::TransSlider(std::int64_t index) {
  return RowElement(TransSliders, index);
}
ui::Label* LightSettingUnit::TransSliderVal(std::int64_t index) {
  return RowElement(TransSliderVals, index);
}

// Goes through the rows once, hiding those past the channel count and adding up levels and
// transitions of the rest, then sets the master sliders to the averages.
int LightSettingUnit::Fill(const xml::Node& unit) {
  UnitNode = unit;
  ID.SetText(unit.Attribute("mac"));
  UnitName.SetText(unit.Attribute("name"));
  const std::int64_t count = ChannelCount(unit);
  int hidden = 0;
  std::int64_t level_sum = 0, transition_sum = 0;
  for (int i = 0; i < kRows; ++i) {
    ui::CheckBox& box = ChannelCheckBoxes[i];
    ui::Slider& level = ChannelSliders[i];
    ui::Slider& transition = TransSliders[i];
    if (i >= count) {
      for (ui::Widget* row : std::initializer_list<ui::Widget*>{
               &level, &transition, &box, &ChannelSliderVals[i], &TransSliderVals[i]})
        row->SetVisible(false);
      ++hidden;
      continue;
    }
    const xml::Node ch = unit.ElementAt(i);
    // The exception leaves the rows before this one filled, and their relay corrections already
    // written to the copy. The master sliders are still disabled then.
    if (!ch) throw std::out_of_range("a unit copy lacks channel " + std::to_string(i + 1));
    box.SetCaption(ChannelName(ch) + " (" + ch.Attribute("color") + ")");
    if (IsRelay(ch)) {
      level.SetMaximum(1);
      // The copy is corrected before the slider and the label read it, so a relay stored with
      // value 250 becomes 1 in all three places.
      if (core::Val(ch.Attribute("value")) > 1) ch.SetAttribute("value", "1");
      if (core::Val(ch.Attribute("dimspeed")) > 0) ch.SetAttribute("dimspeed", "0");
      level.SetValue(SliderValueOf(ch.Attribute("value")));
      // A relay that is on counts as a full 250, to match the scale of the dimmed channels. With
      // one relay on and three channels at 100, 50 and 0, the sum is 400 and the master shows 400
      // / 4 = 100.
      level_sum += level.Value() * 250;
      ChannelSliderVals[i].SetText(units::FormatDecimal(core::Val(ch.Attribute("value")) * 100) +
                                   "%");
      TransSliderVals[i].SetText("0,0 sec");
      transition.SetValue(SliderValueOf(ch.Attribute("dimspeed")));
    } else {
      level.SetValue(SliderValueOf(ch.Attribute("value")));
      // Read back from the slider, so the sum and the label use what the slider really holds.
      level_sum += level.Value();
      ChannelSliderVals[i].SetText(LevelText(level.Value(), 250));
      transition.SetValue(SliderValueOf(ch.Attribute("dimspeed")));
      TransSliderVals[i].SetText(TransitionText(transition.Value()));
    }
    transition_sum += transition.Value();
    // The sums are already complete for this row, so a channel that is off still counts in the
    // master averages with its stored level. Only its slider drops to 0, and its sliders stay
    // disabled.
    if (core::Val(ch.Attribute("state")) == 0) {
      box.SetValue(false);
      level.SetValue(0);
      ChannelSliderVals[i].SetText("Disabled");
    } else {
      level.SetEnabled(true);
      transition.SetEnabled(true);
    }
    // Enabled last, after its value is set, and also for a channel that is off, so that it can be
    // switched on again.
    box.SetEnabled(true);
  }
  // A negative count shows no row and divides nothing.
  const double divisor = static_cast<double>(count);
  // With a negative count both sums are 0, and so are the averages.
  AllChannelSlider.SetValue(platform::SaturatedWholeNumber<int>(level_sum / divisor));
  AllTransSlider.SetValue(platform::SaturatedWholeNumber<int>(transition_sum / divisor));
  AllChannelSliderVal.SetText(LevelText(AllChannelSlider.Value(), 250));
  AllTransSliderVal.SetText(TransitionText(AllTransSlider.Value()));
  AllChannelSlider.SetEnabled(true);
  AllTransSlider.SetEnabled(true);
  // A unit with four channels hides eight rows and gets 563 - 32 * 8 = 307.
  return kBuiltHeight - kHiddenRowHeight * hidden;
}

}  // namespace admin
