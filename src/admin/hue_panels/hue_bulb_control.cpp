/*
 * Edits one lamp of a bridge inside a light setting, converting between the hue, saturation and
 * value stored on the lamp element and the red, green and blue sliders shown. Fill loads the
 * element through the same controls the person uses, so the change handlers keep captions and
 * percentages in step. The doneSetup flag separates that loading from real edits: once it is set,
 * handlers write to BulbNode and mark the setting for saving. Colour edits are also sent to the
 * lamp, and removing the lamp redraws the whole setting.
 */
#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "admin/hue_panels/hue_panels.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/styles/named_styles.h"
#include "core/text_values.h"
#include "hue/hue_colour.h"
#include "platform/whole_number.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// Turns attribute or label text into a whole number; a value beyond the range of the type is held
// at its limit instead of overflowing.
std::int64_t WholeOf(const std::string& text) {
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text));
}

}  // namespace

hueBulbControl::hueBulbControl() {
  using enum ui::Lock;
  using styles::Lables, styles::LablesRight, ui::Cursor, ui::Z;
  SetDesignSize(500, kHeight);
  SetStyle(styles::Bkgnd::New());

  Lay(Rectangle1, {20, 40, 460, 163}, Left | Top | Right, styles::BkgndBright::New(), Z{1});
  Lay(Checkbox1, {38, 52, 140, 22}, Left | Top, Lables::New(), "Disabled", Z{2},
      Cursor::PointingHand);
  Lay(Label1, {190, 52, 100, 22}, Left | Top, Lables::New(), "Transition speed", Z{3});
  Lay(Slider4, {300, 54, 162, 18}, Left | Top | Right, Z{4}, Cursor::PointingHand);
  Lay(Label2, {38, 98, 60, 22}, Left | Top, Lables::New(), "Red", Z{5});
  Lay(Label3, {38, 136, 60, 22}, Left | Top, Lables::New(), "Green", Z{6});
  Lay(Label4, {38, 174, 60, 22}, Left | Top, Lables::New(), "Blue", Z{7});
  Lay(BulbName, {20, 10, 300, 22}, Left | Top, styles::MenuTxt::New(), "Philips hue light", Z{8});
  Lay(ID, {330, 10, 60, 22}, Top | Right, Lables::New(), Z{9});
  Lay(LampIndex, {396, 10, 60, 22}, Top | Right, Lables::New(), Z{10});
  Lay(ChannelSliderValR, {392, 84, 70, 18}, Top | Right, LablesRight::New(), "0%", Z{11});
  Lay(ChannelSliderValG, {392, 122, 70, 18}, Top | Right, LablesRight::New(), "0%", Z{12});
  Lay(ChannelSliderValB, {392, 160, 70, 18}, Top | Right, LablesRight::New(), "0%", Z{13});
  Lay(Slider1, {110, 98, 352, 18}, Left | Top | Right, Z{14}, Cursor::PointingHand);
  Lay(Slider2, {110, 136, 352, 18}, Left | Top | Right, Z{15}, Cursor::PointingHand);
  Lay(Slider3, {110, 174, 352, 18}, Left | Top | Right, Z{16}, Cursor::PointingHand);
  Lay(RemoveUnit, {470, 4, 25, 22}, Top | Right, LablesRight::New(), "[X]", Z{17},
      Cursor::PointingHand);
  RemoveUnit.SetHelpTag("Remove unit from setting");
  ID.SetVisible(false);
  LampIndex.SetVisible(false);
  Slider4.SetMaximum(10);
  // The sliders start disabled, matching the unchecked box and its "Disabled" caption;
  // Checkbox1_ValueChanged enables them.
  for (ui::Slider* slider : {&Slider1, &Slider2, &Slider3, &Slider4}) {
    if (slider != &Slider4) slider->SetMaximum(255);
    // A colour or speed is taken once the person lets go.
    slider->SetLiveScroll(false);
    slider->SetEnabled(false);
  }

  // The handlers are connected here, before Fill sets any value, so that loading a lamp also
  // updates the caption and percentages.
  Checkbox1.ValueChanged.Connect(this, &hueBulbControl::Checkbox1_ValueChanged);
  Slider4.ValueChanged.Connect(this, &hueBulbControl::Slider4_ValueChanged);
  Slider1.ValueChanged.Connect(this, &hueBulbControl::Slider1_ValueChanged);
  Slider2.ValueChanged.Connect(this, &hueBulbControl::Slider2_ValueChanged);
  Slider3.ValueChanged.Connect(this, &hueBulbControl::Slider3_ValueChanged);
  RemoveUnit.MouseUp.Connect(this, &hueBulbControl::RemoveUnit_MouseUp);
  RemoveUnit.MouseDown.Connect(this, &hueBulbControl::RemoveUnit_MouseDown);
  RunOpenPass();
}

void hueBulbControl::Fill(const xml::Node& lamp, const std::string& bridge_id) {
  // Later edits go through this node, so it must be set before doneSetup lets the handlers write.
  BulbNode = lamp;
  ID.SetText(bridge_id);
  const std::string name = lamp.Name();
  // Drops the first two characters of the element name and keeps the rest as the lamp number:
  // "ab12" would give "12", and a name of two characters or fewer gives an empty text.
  // ColourChanged reads the number back from this hidden label.
  LampIndex.SetText(name.size() > 2 ? name.substr(2) : "");
  const xml::Node first = lamp.FirstChild();
  BulbName.SetText(first && first.IsText() ? first.Text() : "");
  // Only a number above 0 takes part in the setting; "0" and "-1" leave the box unchecked and the
  // sliders disabled.
  if (core::Val(lamp.Attribute("state")) > 0) Checkbox1.SetValue(true);
  const auto rgb =
      LumivantaModule::HSVtoRGB(WholeOf(lamp.Attribute("hue")), WholeOf(lamp.Attribute("sat")),
                                WholeOf(lamp.Attribute("value")));
  Slider1.SetValue(static_cast<int>(rgb[0]));
  Slider2.SetValue(static_cast<int>(rgb[1]));
  Slider3.SetValue(static_cast<int>(rgb[2]));
  Slider4.SetValue(platform::SaturatedWholeNumber<int>(core::Val(lamp.Attribute("dimspeed"))));
}

void hueBulbControl::MarkForSaving() {
  if (SetSaveOnClose) SetSaveOnClose();
}

void hueBulbControl::Checkbox1_ValueChanged() {
  const bool on = Checkbox1.Value();
  // Only the write depends on doneSetup; the caption and the sliders below must follow the box
  // while Fill loads it too.
  if (doneSetup) {
    BulbNode.SetAttribute("state", on ? "1" : "0");
    MarkForSaving();
  }
  Checkbox1.SetCaption(on ? "Enabled" : "Disabled");
  for (ui::Slider* slider : {&Slider1, &Slider2, &Slider3, &Slider4}) slider->SetEnabled(on);
}

void hueBulbControl::Slider4_ValueChanged() {
  if (!doneSetup) return;
  BulbNode.SetAttribute("dimspeed", std::to_string(Slider4.Value()));
  MarkForSaving();
}

void hueBulbControl::Slider1_ValueChanged() {
  ColourChanged(Slider1, ChannelSliderValR);
}
void hueBulbControl::Slider2_ValueChanged() {
  ColourChanged(Slider2, ChannelSliderValG);
}
void hueBulbControl::Slider3_ValueChanged() {
  ColourChanged(Slider3, ChannelSliderValB);
}

void hueBulbControl::ColourChanged(const ui::Slider& slider, ui::Label& percentage) {
  // The share of the full 255 steps: a slider at 51 gives 51 / 255 = 0.2, shown as 20 percent.
  percentage.SetText(core::FormatPattern(slider.Value() / 255.0, "##.0%"));
  // Without this stop, Fill's first SetValue would overwrite the stored colour with one computed
  // from sliders not yet loaded.
  if (!doneSetup) return;
  // Moving one slider can change hue, saturation and value at once, so all three sliders are read
  // and all three attributes rewritten.
  const auto hsv = LumivantaModule::RGBtoHSV(Slider1.Value(), Slider2.Value(), Slider3.Value());
  BulbNode.SetAttribute("hue", std::to_string(hsv[0]));
  BulbNode.SetAttribute("sat", std::to_string(hsv[1]));
  BulbNode.SetAttribute("value", std::to_string(hsv[2]));
  // The call is optional: when none is installed the colour is still stored and marked for saving,
  // just not previewed on the lamp.
  if (const auto& send = LumivantaModule::InstalledHueCalls().SetPhilipsHueLamp)
    send(BulbNode.Parent(), WholeOf(LampIndex.Text()), 1.0);
  MarkForSaving();
}

// Shows the progress wheel at the press, ahead of the removal on release; ShowLightSettingEditor
// hides it once the editors are built.
void hueBulbControl::RemoveUnit_MouseDown() {
  Session().LumivantaAdminPage().ProgressWheelWin.SetVisible(true);
}

void hueBulbControl::RemoveUnit_MouseUp() {
  // The parent is taken before anything is removed, since both the count and the removal of the
  // whole bridge need it.
  const xml::Node bridge = BulbNode.Parent();
  if (!bridge) throw std::logic_error("the lamp is no longer part of a bridge");
  // The bridge's last lamp takes the bridge out of the setting.
  if (bridge.ElementCount() < 2) {
    bridge.Remove();
  } else {
    BulbNode.Remove();
  }
  // The removal reaches the file when the view closes, like every other edit of the view.
  MarkForSaving();
  // Marking has to come before this redraw: SetSaveOnClose flags whichever title bar the session
  // holds at that moment, and building the editor again puts a new bar in its place.
  Session().LumivantaAdminPage().ShowLightSetting(TitleID ? TitleID() : "");
}

}  // namespace admin
