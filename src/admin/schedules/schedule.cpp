/*
 * Shows the schedules of one type in a list and edits them through the form above it. The lights
 * store is the shared state: list rows carry only schedule ids as tags, and each handler looks the
 * schedule up again by that id. Selecting a row copies its schedule into the form and its id into
 * the hidden ID label; StoreForm sends the form back under that id, or under an empty one for a
 * new schedule, and rebuilds the list. The hidden type label must be set before ListSchedules
 * runs, because it is the list's filter. Handlers that change the store set SaveOnClose, which
 * Event_Close checks.
 */
#include "admin/schedules/schedule.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/schedule_records.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/clock.h"
#include "platform/contained.h"
#include "platform/whole_number.h"
#include "scheduler/sun_times.h"
#include "units/unit_status_report.h"

namespace admin {

namespace {

constexpr std::string_view kSchedules = "//myschedules/schedule";

// The const covers the document reference only: handlers still change the store through the nodes
// they get from it, with SetAttribute and Remove.
const xml::Document& Lights() {
  return LumivantaModule::Module().LumivantaLightXML;
}

// The whole part of the number in `text`.
std::int64_t WholePart(std::string_view text) {
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text));
}

// At least two digits, with a leading zero.
std::string TwoDigits(std::int64_t n) {
  // A 64-bit number takes at most 20 characters with its sign, so 32 leave room for the closing
  // null.
  char text[32];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
  return text;
}

// The offset rows from +4 hours, 30 min down to -3 hours; hours and half hours are written out,
// the single hour either way in minutes.
struct Offset {
  // Null means that OffsetText builds the label from the minutes.
  const char* text;
  // Becomes the row's tag in sunPopup, which StoreForm passes on as the schedule's offset.
  int minutes;
};
// The order here is the row order of sunPopup, so kDefaultOffsetRow depends on it.
constexpr Offset kOffsets[] = {{"+4 hours, 30 min", 270},
                               {"+4 hours", 240},
                               {"+3 hours, 30 min", 210},
                               {"+3 hours", 180},
                               {"+2 hours, 30 min", 150},
                               {"+2 hours", 120},
                               {"+1 hour, 30 min", 90},
                               {nullptr, 60},
                               {nullptr, 50},
                               {nullptr, 40},
                               {nullptr, 30},
                               {nullptr, 20},
                               {nullptr, 10},
                               {nullptr, 0},
                               {nullptr, -10},
                               {nullptr, -20},
                               {nullptr, -30},
                               {nullptr, -40},
                               {nullptr, -50},
                               {nullptr, -60},
                               {"-1 hour, 30 min", -90},
                               {"-2 hours", -120},
                               {"-2 hours, 30 min", -150},
                               {"-3 hours", -180}};
// Counted from 0 in kOffsets; it has to move along when a row is added or removed above it.
constexpr int kDefaultOffsetRow = 12;  // +10 minutes

// Only positive values need a sign put in front, as to_string brings the minus itself: 60 gives
// "+60 minutes", -10 gives "-10 minutes".
std::string OffsetText(const Offset& offset) {
  if (offset.text) return offset.text;
  if (offset.minutes == 0) return "+/-0 minutes";
  return (offset.minutes > 0 ? "+" : "") + std::to_string(offset.minutes) + " minutes";
}

// A clock field holds a whole number within [0, last]: digits only.
bool ClockPart(std::string_view text, int last) {
  // The limit of three characters keeps std::stoi within range. Leading zeros are accepted within
  // it: "007" counts as 7, while "0007" is refused.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoi(std::string(text)) <= last;
}

// The list's time text of a sunrise ("1") or sunset ("2") schedule: today's sun time with the
// seconds of now, moved by the offset, wrapping past midnight.
std::string SunTimeText(const xml::Node& schedule, const std::string& sun) {
  // With sunset at 18:30, an offset of -30 and 15 seconds on the clock, the sum is 66600 + 15 -
  // 1800 = 64815 seconds, shown as "18:00 (sunset -30 minutes)".
  const auto& module = LumivantaModule::Module();
  const core::ClockTime& at = sun == "1" ? module.Sunrise : module.Sunset;
  const std::string offset = schedule.Attribute("offset");
  const double minutes = core::Val(offset);
  // fmod keeps the sign of its first argument, so a time before midnight comes out negative and
  // gets a day added below: 01:00 less 90 minutes is -1800, which becomes 84600, or 23:30.
  const double seconds = std::fmod(
      at[0] * 3600.0 + at[1] * 60.0 + platform::LocalNow().second + minutes * 60.0, 86400.0);
  // The upper bound matters when a tiny negative value plus 86400 rounds to 86400 itself, which
  // would print as hour 24.
  const auto of_day = platform::SaturatedWholeNumber<std::int64_t>(
      std::floor(seconds < 0 ? seconds + 86400.0 : seconds), 0, 86399);
  std::string text = TwoDigits(of_day / 3600) + ":" + TwoDigits(of_day % 3600 / 60) +
                     (sun == "1" ? " (sunrise" : " (sunset");
  // The offset is appended as stored; a negative one already carries its minus, so only the
  // positive case adds a sign.
  if (minutes > 0) return text + " +" + offset + " minutes)";
  if (minutes < 0) return text + " " + offset + " minutes)";
  return text + ")";
}

}  // namespace

// The slider gets its starting value before its handler is connected, so the first "Dim level
// 100%" comes from the label's own layout text. RunOpenPass stays last, when the controls are set
// up and the handlers connected.
Schedule::Schedule() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(648, 446);
  SetStyle(styles::Bkgnd::New());
  Lay(ScheduleListBox, {20, 146, 608, 246}, Left | Top | Right | Bottom, Z{1});
  Lay(Button1, {500, 404, 128, 22}, Right | Bottom, styles::BtnsFlds::New(), "Delete Schedule",
      Z{2});
  Lay(Button2, {500, 112, 128, 22}, Top | Right, styles::BtnsFlds::New(), "Add Schedule", Z{3});
  Lay(Label1, {20, 20, 120, 22}, Left | Top, styles::MenuTxt::New(), "Light Setting", Z{4});
  Lay(Label2, {20, 54, 120, 22}, Left | Top, styles::MenuTxt::New(), "Activation Time", Z{5});
  Lay(Dimleveltxt, {20, 88, 120, 22}, Left | Top, styles::MenuTxt::New(), "Dim level 100%", Z{6});
  Lay(dimSlider, {152, 88, 476, 18}, Left | Top | Right, Z{7});
  Lay(TimePopup, {152, 54, 336, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{8});
  Lay(SettingPopup, {152, 20, 476, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{9});
  Lay(hourFld, {522, 54, 40, 22}, Top | Right, styles::BtnsFlds::New(), Z{10});
  Lay(MinuteFld, {586, 54, 40, 22}, Top | Right, styles::BtnsFlds::New(), Z{11});
  Lay(Label4, {569, 54, 16, 22}, Top | Right, styles::Lables::New(), ":", Z{12});
  Lay(type, {20, 404, 169, 22}, Left | Bottom, styles::Lables::New(), "type", Z{13});
  Lay(ID, {20, 112, 120, 22}, Left | Top, styles::Lables::New(), Z{14});
  Lay(Button3, {360, 112, 128, 22}, Top | Right, styles::BtnsFlds::New(), "Save Schedule", Z{15});
  Lay(sunPopup, {498, 54, 128, 22}, Top | Right, styles::BtnsFlds::New(), Z{16});

  ScheduleListBox.SetColumnCount(3);
  ScheduleListBox.SetColumnWidths("48,*,*");
  ScheduleListBox.SetHasHeading(true);
  ScheduleListBox.SetHeading(0, "Active");
  ScheduleListBox.SetHeading(1, "Setting name");
  ScheduleListBox.SetHeading(2, "Time (hh:mm)");
  ScheduleListBox.SetMinimumRowHeight(22);
  ScheduleListBox.SetAlternateRows(true);
  dimSlider.SetMinimum(0);
  // The slider counts in 250ths of full level, while the store holds a fraction: position 125 is
  // stored as 0.5 and shown as 50%.
  dimSlider.SetMaximum(250);
  dimSlider.SetValue(250);
  dimSlider.SetLiveScroll(true);
  hourFld.SetFieldType(ui::TextField::Type::Number);
  MinuteFld.SetFieldType(ui::TextField::Type::Number);
  // Delete and Save need a loaded schedule; selecting a row in the list enables them.
  Button1.SetEnabled(false);
  Button3.SetEnabled(false);
  type.SetVisible(false);
  ID.SetVisible(false);
  sunPopup.SetVisible(false);

  CloseEvent.Connect(this, &Schedule::Event_Close);
  ScheduleListBox.SelectionChanged.Connect(this, &Schedule::ScheduleListBox_SelectionChanged);
  ScheduleListBox.CellClick.Connect(this, &Schedule::ScheduleListBox_CellClick);
  Button1.Action.Connect(this, &Schedule::Button1_Action);
  Button2.Action.Connect(this, &Schedule::Button2_Action);
  dimSlider.ValueChanged.Connect(this, &Schedule::dimSlider_ValueChanged);
  TimePopup.SelectionChanged.Connect(this, &Schedule::TimePopup_SelectionChanged);
  TimePopup.Open.Connect(this, &Schedule::TimePopup_Open);
  SettingPopup.Open.Connect(this, &Schedule::SettingPopup_Open);
  hourFld.Open.Connect(this, &Schedule::hourFld_Open);
  Button3.Action.Connect(this, &Schedule::Button3_Action);
  sunPopup.Open.Connect(this, &Schedule::sunPopup_Open);
  RunOpenPass();
}

void Schedule::Event_Close() {
  if (SaveOnClose) LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
}

// --- filling the form ---

void Schedule::TimePopup_Open() {
  // The row order is the stored "sun" code: 0 for the clock, 1 for sunrise, 2 for sunset.
  // StoreForm writes the row index as that code, and selecting a schedule uses the code as the
  // index, so rows can't be reordered alone.
  const auto& module = LumivantaModule::Module();
  TimePopup.AddRow("When the clock is");
  TimePopup.AddRow("At Sunrise (" + scheduler::SunTimeText(module.Sunrise) + ")");
  TimePopup.AddRow("At Sunset (" + scheduler::SunTimeText(module.Sunset) + ")");
  TimePopup.SetListIndex(0);
}

void Schedule::SettingPopup_Open() {
  // Without mysettings the popup stays empty; without myscenarios it has no row selected.
  platform::Contained([this] {
    for (const char* kind : {"mysettings", "myscenarios"}) {
      const xml::Node parent = XMLHelper::FindNodeNameInXMLDocument(Lights(), kind);
      // Settings and scenarios share one popup, settings first. The id in the tag is what a
      // schedule refers to; the name is only passed along with it.
      for (const xml::Node& target : parent.ElementChildren())
        SettingPopup.AddRow(target.Attribute("name"), target.Attribute("id"));
    }
    SettingPopup.SetListIndex(0);
  });
}

void Schedule::hourFld_Open() {
  // One reading of the clock serves both fields, so the hour and the minute belong together even
  // when the hour changes in between.
  const platform::LocalDateTime now = platform::LocalNow();
  hourFld.SetText(TwoDigits(now.hour));
  MinuteFld.SetText(TwoDigits(now.minute));
}

void Schedule::sunPopup_Open() {
  for (const Offset& offset : kOffsets)
    sunPopup.AddRow(OffsetText(offset), std::to_string(offset.minutes));
  sunPopup.SetListIndex(kDefaultOffsetRow);
}

// --- the form's own controls ---

void Schedule::dimSlider_ValueChanged() {
  Dimleveltxt.SetText("Dim level " + units::FormatDecimal(dimSlider.Value() / 250.0 * 100) + "%");
}

void Schedule::TimePopup_SelectionChanged() {
  // sunPopup occupies the same place as the hour and minute fields, so only one of the two groups
  // may be visible.
  const bool clock = TimePopup.ListIndex() == 0;
  sunPopup.SetVisible(!clock);
  hourFld.SetVisible(clock);
  MinuteFld.SetVisible(clock);
}

// --- the list ---

void Schedule::ListSchedules() {
  // Rows are appended below, so without this a second call would show the schedules twice.
  ScheduleListBox.DeleteAllRows();
  for (const xml::Node& schedule : Lights().Elements(kSchedules, "type", type.Text())) {
    // "dim" is a fraction of full level, so a stored 0.5 is listed as 50%.
    const std::string name = schedule.Attribute("name") + " (" +
                             units::FormatDecimal(core::Val(schedule.Attribute("dim")) * 100) +
                             "%) ";
    const std::string sun = schedule.Attribute("sun");
    // Any "sun" value other than "1" or "2", including a missing one, is listed as a clock time.
    const std::string time = sun == "1" || sun == "2"
                                 ? SunTimeText(schedule, sun)
                                 : TwoDigits(WholePart(schedule.Attribute("h"))) + ":" +
                                       TwoDigits(WholePart(schedule.Attribute("m")));
    // A schedule without the attribute counts as active.
    const bool disabled = schedule.Attribute("disabled") == "1";
    ScheduleListBox.AddRow({disabled ? "1" : "", name, time});
    const int row = ScheduleListBox.RowCount() - 1;
    ScheduleListBox.SetCellPicture(row, 0, disabled ? pictures::unchecked() : pictures::checked());
    // The tag ties the row to its schedule; selecting, toggling and deleting all search the store
    // by it.
    ScheduleListBox.SetRowTag(row, schedule.Attribute("id"));
  }
  ScheduleListBox.SetListIndex(-1);
}

// Clears only the id and the two buttons. The form keeps its values, which can still be added as a
// new schedule.
void Schedule::NoScheduleLoaded() {
  ID.SetText("");
  Button3.SetEnabled(false);
  Button1.SetEnabled(false);
}

void Schedule::ScheduleListBox_SelectionChanged() {
  const int row = ScheduleListBox.ListIndex();
  const std::vector<xml::Node> matches =
      row < 0 ? std::vector<xml::Node>{}
              : Lights().Elements(kSchedules, "id", ScheduleListBox.RowTag(row));
  // A schedule deleted since the list was filled counts as no selection.
  if (matches.empty()) return NoScheduleLoaded();

  // The popup's tags are the ids of settings and scenarios, so the schedule's reference is found
  // whichever of the two it names.
  SettingPopup.SelectRowTag(matches.front().Attribute("setting"), ui::kIgnoringCase);
  for (const xml::Node& schedule : matches) {
    TimePopup.SetListIndex(
        platform::SaturatedWholeNumber<int>(core::Val(schedule.Attribute("sun")), -1, 3));
    // Compared as numbers, so the stored text need not be spelled exactly like the row's tag.
    const double offset = core::Val(schedule.Attribute("offset"));
    for (int i = 0; i < sunPopup.RowCount(); ++i) {
      if (core::Val(sunPopup.RowTag(i)) == offset) {
        sunPopup.SetListIndex(i);
        break;
      }
    }
    hourFld.SetText(schedule.Attribute("h"));
    MinuteFld.SetText(schedule.Attribute("m"));
    // Reverses the division in StoreForm: a stored 0.5 puts the slider at 125.
    dimSlider.SetValue(
        platform::SaturatedWholeNumber<int>(core::Val(schedule.Attribute("dim")) * 250));
    ID.SetText(schedule.Attribute("id"));
    Button3.SetEnabled(true);
    Button1.SetEnabled(true);
  }
}

void Schedule::ScheduleListBox_CellClick(int row, int column) {
  // Only the "Active" column toggles; a click elsewhere in the row changes nothing in the store.
  if (column != 0) return;
  SaveOnClose = true;
  const std::vector<xml::Node> matches =
      Lights().Elements(kSchedules, "id", ScheduleListBox.RowTag(row));
  // An id that is gone from the store, or that several schedules share, is not toggled.
  if (matches.size() != 1) return;
  // Anything but "1" means active, so the first click on a schedule without the attribute disables
  // it.
  const bool activate = matches.front().Attribute("disabled") == "1";
  matches.front().SetAttribute("disabled", activate ? "0" : "1");
  // Changing the picture in place avoids ListSchedules, which would drop the selected row.
  ScheduleListBox.SetCellPicture(row, 0, activate ? pictures::checked() : pictures::unchecked());
}

// --- the buttons ---

void Schedule::Button2_Action() {
  StoreForm("");
}

void Schedule::Button3_Action() {
  StoreForm(ID.Text());
}

void Schedule::StoreForm(const std::string& id) {
  const int target = SettingPopup.ListIndex();
  if (target < 0) return;  // no light setting or scenario to start
  // The clock fields are checked only when the clock row is chosen; for sunrise and sunset they
  // are hidden, so a complaint about them would make no sense to the person.
  if (TimePopup.ListIndex() == 0 &&
      !(ClockPart(hourFld.Text(), 23) && ClockPart(MinuteFld.Text(), 59))) {
    ui::MsgBox("Please enter the time as an hour from 0 to 23 and a minute from 0 to 59.");
    return;
  }
  // Set only once the checks have passed, so a refused form alone causes no save on closing.
  SaveOnClose = true;
  // The values of both modes are passed whichever is chosen, and the popup index tells them apart.
  // The level goes out as a fraction, so slider position 125 becomes 0.5.
  LumivantaModule::AddEditLightSchedule(
      Lights(), id, SettingPopup.RowTag(target), SettingPopup.List(target), type.Text(),
      hourFld.Text(), MinuteFld.Text(), units::FormatDecimal(dimSlider.Value() / 250.0),
      std::to_string(TimePopup.ListIndex()), sunPopup.RowTag(sunPopup.ListIndex()));
  ListSchedules();
}

void Schedule::Button1_Action() {
  SaveOnClose = true;
  const int row = ScheduleListBox.ListIndex();
  if (row >= 0) {
    // Removes every schedule that carries the row's id, not just the first.
    for (const xml::Node& schedule :
         Lights().Elements(kSchedules, "id", ScheduleListBox.RowTag(row)))
      schedule.Remove();
  }
  ID.SetText("");
  ListSchedules();
}

// --- the page's ShowSchedule ---

void ShowSchedule(LumivantaAdminPage& page, const std::string& code) {
  platform::Contained([&] {
    auto view = std::make_shared<Schedule>();
    // The session's reference keeps the view alive after this function returns, as the page is
    // given only a plain reference to it.
    Session().MySchedule = view;
    // Has to come before ListSchedules, which lists the schedules whose type equals this text.
    view->type.SetText(code);
    page.EmbedInContentPane(*view);
    view->ListSchedules();
  });
}

}  // namespace admin
