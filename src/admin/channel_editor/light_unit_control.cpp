// The editor's controls: the header, the "All Channels" row and the twelve channel rows, each
// placed, styled, stacked and wired; the open pass fills the kind and wattage lists.
#include "admin/channel_editor/light_unit_control.h"

#include <array>

#include "admin/page/pictures.h"
#include "admin/page/row_element.h"
#include "admin/styles/named_styles.h"

namespace admin {

namespace {

using Tops = std::array<int, LightUnitControl::kRows>;

// The rows have no constant pitch, and each column its own tops.
constexpr Tops kBoxTops = {80, 114, 148, 182, 216, 249, 282, 315, 348, 381, 414, 447};
// Used by both sliders of a row and by its pencil.
constexpr Tops kSliderTops = {82, 116, 150, 184, 218, 251, 284, 317, 350, 383, 416, 449};
constexpr Tops kColorTops = {80, 115, 149, 182, 215, 249, 283, 317, 351, 384, 416, 447};
// At most one pixel below kBoxTops, which also places the wattage lists: the field lies over the
// list of its row, at the same left edge and width.
constexpr Tops kWattFldTops = {80, 114, 148, 182, 216, 250, 283, 316, 349, 382, 415, 448};
// Ten pixels above kSliderTops in every row, so the level's text stands just over its slider.
constexpr Tops kLevelTextTops = {72, 106, 140, 174, 208, 241, 274, 307, 340, 373, 406, 439};
// One pixel higher than the level texts in the first five rows, level with them from the sixth on.
constexpr Tops kSpeedTextTops = {71, 105, 139, 173, 207, 241, 274, 307, 340, 373, 406, 439};

}  // namespace

// Places the controls, gives them their starting values, connects the handlers and then runs the
// open pass. The order matters: BtnIndex and UnitNode are set only after construction, so no
// handler may reach for the edited lights before that.
LightUnitControl::LightUnitControl() {
  using enum ui::Lock;
  using styles::Lables, styles::LablesCenter, styles::LablesRight, ui::Cursor, ui::Z;
  SetDesignSize(660, 486);
  SetCursor(Cursor::Inherit);

  // The Z numbers run from 1 to 121 without a repeat across the fixed controls and the rows. They
  // do not follow the order of the calls, so a new control needs a number of its own.
  Lay(Rectangle1, {0, 0, 660, 486}, Left | Top | Right | Bottom, styles::BkgndBright::New(), Z{1});
  Lay(Label2, {18, 0, 100, 22}, Left | Top, Lables::New(), "On/Off", Z{2}, Cursor::Arrow);
  Lay(Label5, {155, 0, 95, 22}, Left | Top, LablesCenter::New(), "Color", Z{84}, Cursor::Arrow);
  Lay(Label6, {235, 0, 95, 22}, Left | Top, LablesCenter::New(), "Wattage", Z{97}, Cursor::Arrow);
  Lay(Label3, {328, 0, 232, 22}, Left | Top | Right, LablesCenter::New(), "Intensity", Z{4},
      Cursor::Arrow);
  Lay(Label4, {535, 0, 107, 22}, Top | Right, LablesRight::New(), "Transition speed", Z{5},
      Cursor::Arrow);
  Lay(CheckboxA, {18, 34, 140, 22}, Left | Top, Lables::New(), "All Channels", Z{3},
      Cursor::PointingHand);
  Lay(AllChannelSliderVal, {479, 22, 71, 18}, Top | Right, LablesRight::New(), "Untitled", Z{32},
      Cursor::Arrow);
  Lay(AllChannelSlider, {328, 34, 221, 18}, Left | Top | Right, Z{57}, Cursor::PointingHand);
  Lay(AllTransSliderVal, {571, 22, 71, 18}, Top | Right, LablesRight::New(), "Untitled", Z{83},
      Cursor::Arrow);
  Lay(AllTransSlider, {562, 34, 80, 18}, Top | Right, Z{6}, Cursor::PointingHand);
  Lay(Separator1, {18, 68, 624, 2}, Left | Top | Right, Z{7});
  // One field serves the renaming of all rows. It starts hidden, and its place here is that of the
  // first row.
  Lay(EditChNameFld, {38, 82, 105, 22}, Left | Top, styles::BtnsFlds::New(), Z{70});
  // 250 is the full level: LevelText gets the same number for this slider, and a relay that is on
  // counts as 250 in the mean.
  AllChannelSlider.SetMaximum(250);
  AllTransSlider.SetMaximum(80);
  AllTransSlider.SetValue(1);
  // Both sliders start disabled, so a value set before they are enabled changes only their labels
  // and not the rows.
  AllChannelSlider.SetEnabled(false);
  AllTransSlider.SetEnabled(false);
  EditChNameFld.SetVisible(false);

  for (int i = 0; i < kRows; ++i) {
    ui::CheckBox& box = ChannelCheckBoxes[i];
    ui::Slider& level = ChannelSliders[i];
    ui::Slider& speed = TransSliders[i];
    ui::ImageView& pencil = EditNames[i];
    ui::PopupMenu& kind = ColorPopupMenus[i];
    ui::PopupMenu& watts = WattagePopupMenus[i];
    ui::TextField& custom = WattFlds[i];
    // Row 0 takes 8 for its box and 9 for its speed slider. The other boxes follow with 10 to 20
    // and the other speed sliders with 21 to 31.
    Lay(box, {18, kBoxTops[i], 125, 22}, Left | Top, Lables::New(), "Untitled",
        Z{i == 0 ? 8 : 9 + i}, Cursor::PointingHand);
    Lay(speed, {562, kSliderTops[i], 80, 18}, Top | Right, Z{i == 0 ? 9 : 20 + i},
        Cursor::PointingHand);
    Lay(ChannelSliderVals[i], {479, kLevelTextTops[i], 71, 18}, Top | Right, LablesRight::New(),
        "Untitled", Z{33 + i}, Cursor::Arrow);
    Lay(level, {328, kSliderTops[i], 221, 18}, Left | Top | Right, Z{45 + i}, Cursor::PointingHand);
    Lay(pencil, {145, kSliderTops[i], 16, 16}, Left | Top, Z{58 + i}, Cursor::PointingHand);
    Lay(TransSliderVals[i], {572, kSpeedTextTops[i], 70, 18}, Top | Right, LablesRight::New(),
        "Untitled", Z{71 + i}, Cursor::Arrow);
    Lay(kind, {170, kColorTops[i], 67, 22}, Left | Top, Z{85 + i});
    Lay(watts, {249, kBoxTops[i], 67, 22}, Left | Top, Z{98 + i});
    // Rows 1 to 11 take 110 to 120 and row 0 takes 121, all higher than the numbers 98 to 109 of
    // the wattage lists that these fields cover.
    Lay(custom, {249, kWattFldTops[i], 67, 22}, Left | Top, Z{i == 0 ? 121 : 109 + i});

    // The starting values are set before the handlers are connected further down, so they raise
    // none of them.
    box.SetValue(true);
    // Every row starts with a dimmer's range; it counts as a relay only once its maximum is set to
    // 1.
    level.SetMaximum(250);
    speed.SetMaximum(80);
    speed.SetValue(1);
    // While these are disabled their handlers write nothing to the store, which lets the creator
    // fill a row without marking it as edited.
    for (ui::Widget* off : {static_cast<ui::Widget*>(&box), static_cast<ui::Widget*>(&level),
                            static_cast<ui::Widget*>(&speed)})
      off->SetEnabled(false);
    pencil.SetPicture(pictures::edit_16x16());
    // The field shares its place with the wattage list, so only the list shows at first.
    custom.SetVisible(false);
    // The lists are the same in every row: the browser gets them once.
    if (i > 0) {
      // Row 0 owns the rows of both lists, so it is left out here and must keep its lists for as
      // long as the others use them.
      kind.ShareRowsOf(&ColorPopupMenus[0]);
      watts.ShareRowsOf(&WattagePopupMenus[0]);
    }

    // The row number is captured by value, so each handler keeps its own row after the loop has
    // moved on.
    box.ValueChanged.Connect([this, i] { ChannelCheckBox_ValueChanged(i); });
    speed.ValueChanged.Connect([this, i] { TransSlider_ValueChanged(i); });
    level.ValueChanged.Connect([this, i] { ChannelSlider_ValueChanged(i); });
    pencil.MouseUp.Connect([this, i](ui::MouseArgs) { EditName_MouseUp(i); });
    kind.Open.Connect([this, i] { ColorPopupMenu_Open(i); });
    kind.SelectionChanged.Connect([this, i] { ColorPopupMenu_SelectionChanged(i); });
    // The press handlers of both lists take no row; the row comes with the selection change.
    kind.MouseDown.Connect([this](ui::MouseArgs) { ColorPopupMenu_MouseDown(); });
    watts.Open.Connect([this, i] { WattagePopupMenu_Open(i); });
    watts.SelectionChanged.Connect([this, i] { WattagePopupMenu_SelectionChanged(i); });
    watts.MouseDown.Connect([this](ui::MouseArgs) { WattagePopupMenu_MouseDown(); });
    custom.KeyPressed.Connect([this, i](int) { WattFld_KeyPressed(i); });
  }

  CheckboxA.ValueChanged.Connect(this, &LightUnitControl::CheckboxA_ValueChanged);
  CheckboxA.MouseDown.Connect([this](ui::MouseArgs) { CheckboxA_MouseDown(); });
  AllTransSlider.ValueChanged.Connect(this, &LightUnitControl::AllTransSlider_ValueChanged);
  AllChannelSlider.ValueChanged.Connect(this, &LightUnitControl::AllChannelSlider_ValueChanged);
  EditChNameFld.KeyPressed.Connect(this, &LightUnitControl::EditChNameFld_KeyPressed);
  CloseEvent.Connect(this, &LightUnitControl::Event_Close);
  // Comes last because the Open handlers connected above must be in place when the pass runs.
  RunOpenPass();
}

// This and the accessors below accept any index and may return null, so callers must check the
// result. The handlers index the arrays directly, with row numbers bound in the constructor.
ui::CheckBox* LightUnitControl::ChannelCheckBox(std::int64_t index) {
  return RowElement(ChannelCheckBoxes, index);
}
ui::Slider* LightUnitControl::TransSlider(std::int64_t index) {
  return RowElement(TransSliders, index);
}
ui::Label* LightUnitControl::ChannelSliderVal(std::int64_t index) {
  return RowElement(ChannelSliderVals, index);
}
ui::Slider* LightUnitControl::ChannelSlider(std::int64_t index) {
  return RowElement(ChannelSliders, index);
}
ui::ImageView* LightUnitControl::EditName(std::int64_t index) {
  return RowElement(EditNames, index);
}
ui::Label* LightUnitControl::TransSliderVal(std::int64_t index) {
  return RowElement(TransSliderVals, index);
}
ui::PopupMenu* LightUnitControl::ColorPopupMenu(std::int64_t index) {
  return RowElement(ColorPopupMenus, index);
}
ui::PopupMenu* LightUnitControl::WattagePopupMenu(std::int64_t index) {
  return RowElement(WattagePopupMenus, index);
}
ui::TextField* LightUnitControl::WattFld(std::int64_t index) {
  return RowElement(WattFlds, index);
}

}  // namespace admin
