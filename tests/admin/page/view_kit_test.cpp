// The view kit tried as a view author uses it: a schedule form written against ui/ui.h (its
// control table, a few handlers, no store), embedded in a real admin session and driven through
// the host as the browser drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/page/admin_views.h"
#include "admin/page/stand_in_views.h"
#include "admin/view_fixture.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

// Exercises the view kit with a small form that lays out its controls from a table, fills them in
// an open pass and reacts to events. The constructor connects the handlers before it runs that
// pass, since the pass is what fills the popups and fields. A setting's id travels as a row tag
// from SettingPopup to a list row when a schedule is added, and back to the popup when the row is
// clicked. The tests embed the form in a session, act on it through the browser helper and read
// the controls and the log of handler calls.
class ScheduleForm : public ui::Container {
 public:
  ScheduleForm();

  ui::ListBox ScheduleListBox{this};
  ui::Button Button1{this}, Button2{this};
  ui::Label Label1{this}, Label2{this}, Dimleveltxt{this};
  ui::Slider dimSlider{this};
  ui::PopupMenu TimePopup{this}, SettingPopup{this};
  ui::TextField hourFld{this}, MinuteFld{this};
  ui::Label Label4{this}, type{this}, ID{this};
  ui::Button Button3{this};
  ui::PopupMenu sunPopup{this};
  Strings log;

 private:
  void ScheduleListBox_CellClick(int row);
  void Button2_Action();
  void dimSlider_ValueChanged();
  void TimePopup_SelectionChanged();
  void TimePopup_Open();
  void SettingPopup_Open();
  void hourFld_Open();
  void sunPopup_Open();
};

ScheduleForm::ScheduleForm() {
  using enum ui::Lock;
  using styles::BtnsFlds, styles::Lables, styles::MenuTxt, ui::Z;
  // Controls locked to the right or bottom measure their distance against this size, not against
  // the size the form ends up with.
  SetDesignSize(648, 446);
  SetStyle(styles::Bkgnd::New());
  Lay(ScheduleListBox, {20, 146, 608, 246}, Left | Top | Right | Bottom, Z{1});
  Lay(Button1, {500, 404, 128, 22}, Right | Bottom, BtnsFlds::New(), "Delete Schedule", Z{2});
  Lay(Button2, {500, 112, 128, 22}, Top | Right, BtnsFlds::New(), "Add Schedule", Z{3});
  Lay(Label1, {20, 20, 120, 22}, Left | Top, MenuTxt::New(), "Light Setting", Z{4});
  Lay(Label2, {20, 54, 120, 22}, Left | Top, MenuTxt::New(), "Activation Time", Z{5});
  Lay(Dimleveltxt, {20, 88, 120, 22}, Left | Top, MenuTxt::New(), "Dim level 100%", Z{6});
  Lay(dimSlider, {152, 88, 476, 18}, Left | Top | Right, Z{7});
  Lay(TimePopup, {152, 54, 336, 22}, Left | Top | Right, BtnsFlds::New(), Z{8});
  Lay(SettingPopup, {152, 20, 476, 22}, Left | Top | Right, BtnsFlds::New(), Z{9});
  Lay(hourFld, {522, 54, 40, 22}, Top | Right, BtnsFlds::New(), "", Z{10});
  Lay(MinuteFld, {586, 54, 40, 22}, Top | Right, BtnsFlds::New(), "", Z{11});
  Lay(Label4, {569, 54, 16, 22}, Top | Right, Lables::New(), ":", Z{12});
  Lay(type, {20, 404, 169, 22}, Left | Bottom, Lables::New(), "type", Z{13});
  Lay(ID, {20, 112, 120, 22}, Left | Top, Lables::New(), "", Z{14});
  Lay(Button3, {360, 112, 128, 22}, Top | Right, BtnsFlds::New(), "Save Schedule", Z{15});
  // Lies over hourFld, Label4 and MinuteFld (498 to 626 against 522 to 626), so just one of the
  // two groups may be visible at a time.
  Lay(sunPopup, {498, 54, 128, 22}, Top | Right, BtnsFlds::New(), Z{16});
  ScheduleListBox.SetColumnCount(3);
  ScheduleListBox.SetColumnWidths("48,*,*");
  dimSlider.SetMaximum(250);
  // ValueChanged is connected further down, so Dimleveltxt takes its first text, 100%, from the
  // table and not from this call.
  dimSlider.SetValue(250);
  for (ui::Widget* off : std::initializer_list<ui::Widget*>{&Button1, &Button3})
    off->SetEnabled(false);
  for (ui::Widget* hidden : std::initializer_list<ui::Widget*>{&type, &ID, &sunPopup})
    hidden->SetVisible(false);

  ScheduleListBox.CellClick.Connect(this, &ScheduleForm::ScheduleListBox_CellClick);
  Button2.Action.Connect(this, &ScheduleForm::Button2_Action);
  dimSlider.ValueChanged.Connect(this, &ScheduleForm::dimSlider_ValueChanged);
  TimePopup.SelectionChanged.Connect(this, &ScheduleForm::TimePopup_SelectionChanged);
  TimePopup.Open.Connect(this, &ScheduleForm::TimePopup_Open);
  SettingPopup.Open.Connect(this, &ScheduleForm::SettingPopup_Open);
  hourFld.Open.Connect(this, &ScheduleForm::hourFld_Open);
  sunPopup.Open.Connect(this, &ScheduleForm::sunPopup_Open);
  // Comes last: the Open handlers run inside this call and need the connections and the layout
  // above.
  RunOpenPass();
}

void ScheduleForm::TimePopup_Open() {
  log.push_back("TimePopup_Open");
  for (const char* row : {"When the clock is", "At sunrise", "At sunset"}) TimePopup.AddRow(row);
  // Fires TimePopup_SelectionChanged during the open pass, which settles that the clock fields
  // show first.
  TimePopup.SetListIndex(0);
}

void ScheduleForm::TimePopup_SelectionChanged() {
  log.push_back("TimePopup_SelectionChanged");
  // Row 0 is the clock; both sun rows swap the hour and minute fields for sunPopup.
  const bool clock = TimePopup.ListIndex() == 0;
  for (ui::Widget* w : std::initializer_list<ui::Widget*>{&hourFld, &Label4, &MinuteFld})
    w->SetVisible(clock);
  sunPopup.SetVisible(!clock);
}

void ScheduleForm::SettingPopup_Open() {
  log.push_back("SettingPopup_Open");
  // The id goes in as the row's tag, so settings with equal names stay distinct and a list row can
  // find its setting again.
  for (const xml::Node& setting :
       LumivantaModule::Module().LumivantaLightXML.Select("//mysettings/setting"))
    SettingPopup.AddRow(setting.Attribute("name"), setting.Attribute("id"));
  SettingPopup.SetListIndex(0);
}

// Fills both fields, as MinuteFld has no Open handler of its own; a schedule added without typing
// reads 12:00.
void ScheduleForm::hourFld_Open() {
  log.push_back("hourFld_Open");
  hourFld.SetText("12");
  MinuteFld.SetText("00");
}

void ScheduleForm::sunPopup_Open() {
  log.push_back("sunPopup_Open");
  for (const char* minutes : {"-30", "0", "30"}) sunPopup.AddRow(minutes + std::string(" min"));
  sunPopup.SetListIndex(1);
}

void ScheduleForm::dimSlider_ValueChanged() {
  // Integer division cuts the percentage: 125 gives 50, and 1 gives 0.
  Dimleveltxt.SetText("Dim level " + std::to_string(dimSlider.Value() * 100 / 250) + "%");
}

void ScheduleForm::Button2_Action() {
  // The row goes in at the end, so its index is the new count less one; column 0 stays empty for
  // the picture.
  ScheduleListBox.AddRow({"", SettingPopup.Text(), hourFld.Text() + ":" + MinuteFld.Text()});
  const int row = ScheduleListBox.RowCount() - 1;
  ScheduleListBox.SetRowTag(row, SettingPopup.RowTag(SettingPopup.ListIndex()));
  ScheduleListBox.SetCellPicture(row, 0, admin::pictures::checked());
}

void ScheduleForm::ScheduleListBox_CellClick(int row) {
  // The stored id may differ in case; a setting deleted since keeps the popup where it is.
  SettingPopup.SelectRowTag(ScheduleListBox.RowTag(row), ui::kIgnoringCase);
  Button1.SetEnabled(true);
}

class ViewKitTest : public ViewTest {};

TEST_F(ViewKitTest, TheFormOpensItsControlsInTableOrderAndLaysThemOutByTheirLocks) {
  auto& form = Embed<ScheduleForm>();
  // TimePopup's own handler is live at its Open; those of the later controls are not yet.
  EXPECT_EQ(form.log, (Strings{"TimePopup_Open", "TimePopup_SelectionChanged", "SettingPopup_Open",
                               "hourFld_Open", "sunPopup_Open"}));
  EXPECT_EQ(form.SettingPopup.Text(), "Evening");
  // From the design size, 648 - (500 + 128) leaves 20 on the right and 446 - (404 + 22) leaves 20
  // at the bottom.
  EXPECT_EQ(form.Button1.Css(), "right:20px;width:128px;bottom:20px;height:22px;z-index:2;");
  EXPECT_EQ(form.Label1.Style()->Name(), "MenuTxt");
  EXPECT_NE(form.Label1.Style(), form.Label2.Style());  // a new instance per control
  // Embedding gives the form a new size in place of its design size of 648 by 446.
  EXPECT_EQ(form.Width(), 660);
  EXPECT_EQ(form.Height(), 300);
}

TEST_F(ViewKitTest, ThePersonsActionsReachTheHandlersThroughTheHost) {
  auto& form = Embed<ScheduleForm>();
  browser.Slide(form.dimSlider, 125);
  EXPECT_EQ(form.Dimleveltxt.Text(), "Dim level 50%");

  browser.Select(form.TimePopup, 2);
  EXPECT_TRUE(form.sunPopup.Visible());
  EXPECT_FALSE(form.hourFld.Visible());
  browser.Select(form.TimePopup, 0);
  // Only the hour is typed; the 00 in the expected 7:00 is what hourFld_Open put into MinuteFld.
  browser.Type(form.hourFld, "7");
  browser.Select(form.SettingPopup, 1);
  browser.Click(form.Button2);
  ASSERT_EQ(form.ScheduleListBox.RowCount(), 1);
  EXPECT_EQ(form.ScheduleListBox.Cell(0, 1), "Morning");
  EXPECT_EQ(form.ScheduleListBox.Cell(0, 2), "7:00");

  // Loading the row finds its setting ignoring case; a row naming no setting keeps the popup.
  browser.Select(form.SettingPopup, 0);
  // The stored id starts with a capital L, so only a lookup that ignores case can match it.
  InSession([&] { form.ScheduleListBox.SetRowTag(0, "l-20250101120001"); });
  browser.ClickCell(form.ScheduleListBox, 0, 1);
  EXPECT_EQ(form.SettingPopup.Text(), "Morning");
  EXPECT_TRUE(form.Button1.Enabled());
  browser.Select(form.SettingPopup, 0);
  InSession([&] { form.ScheduleListBox.SetRowTag(0, "L-gone"); });
  browser.ClickCell(form.ScheduleListBox, 0, 1);
  EXPECT_EQ(form.SettingPopup.Text(), "Evening");
  // The clicked row stays selected although its tag matched no setting.
  EXPECT_EQ(form.ScheduleListBox.ListIndex(), 0);
}

}  // namespace
}  // namespace admintest
