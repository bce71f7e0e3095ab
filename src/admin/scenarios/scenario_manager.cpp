/*
 * Edits one scenario of the lights store: its name, time unit, loop count and events. The hidden
 * ID label ties the view to the store; while it is empty the scenario is new, and the first Add
 * Event creates it with its player. Changes go straight into the document in memory and set
 * SaveOnClose, which makes closing the view save that document. List rows carry no ids: a row's
 * number is the event's place in document order, so ListEvents has to run after each change of the
 * events.
 */
#include "admin/scenarios/scenario_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/styles/named_styles.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/record_id.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/whole_number.h"
#include "scheduler/scenario_timer.h"
#include "units/unit_status_report.h"

namespace admin {

namespace {

// The milliseconds, as text, are both the row's tag and the scenario's "period".
struct TimeScale {
  const char* row;   // the popup's row
  const char* unit;  // the unit label's text for that row
  int milliseconds;
};
// Rows are added in this order and TimeScalePopup_SelectionChanged indexes the table by row, so
// the order here, the popup's and kSecondsRow have to agree.
constexpr TimeScale kTimeScales[] = {
    {"1/100 seconds", "1/100 second", 10},
    {"1/10 second", "1/10 second", 100},
    {"seconds", "seconds", 1000},
    {"Minutes", "minutes", 60000},
};
constexpr int kSecondsRow = 2;
constexpr int kLastCountedLoopRow = 20;
constexpr int kFixedLoopCounts[] = {50, 100, 1000, 3600};

constexpr const char* kMissingSetting = "! Light setting does not exist !";
constexpr const char* kNoSettingToChoose =
    "There is no light setting to choose: create a light setting first.";

// A stored number read as the stores read numbers, cut toward zero; held well inside the range
// so that one more step can never overflow.
std::int64_t Whole(std::string_view text) {
  constexpr std::int64_t kLimit = 1'000'000'000'000'000'000;
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text), -kLimit, kLimit);
}

// A level 0..250 as the percentage the view shows.
std::string LevelPercent(double level) {
  // For example, 125 / 250 * 100 shows as "50%".
  return units::FormatDecimal(level / 250 * 100) + "%";
}

const xml::Document& Lights() {
  return LumivantaModule::Module().LumivantaLightXML;
}

// The stored scenarios with that id ("//myscenarios/scenario[@id=$id]"), and their events in
// document order.
std::vector<xml::Node> ScenariosWithId(const std::string& id) {
  return Lights().Elements("//myscenarios/scenario", "id", id);
}
// Events of all scenarios with that id, one scenario after the other; ListEvents and SelectedEvent
// both use this order, which is what lets a row number find its event.
std::vector<xml::Node> EventsOf(const std::string& id) {
  std::vector<xml::Node> events;
  for (const xml::Node& scenario : ScenariosWithId(id))
    for (const xml::Node& event : scenario.ElementChildren("event")) events.push_back(event);
  return events;
}
// The first scenario element with that id anywhere in the store ("//scenario[@id=$id]").
xml::Node AnyScenarioWithId(const std::string& id) {
  return Lights().FirstElement("//scenario", "id", id);
}

// The largest of 0 and the cut offsets of the scenario's events.
std::int64_t LargestOffset(const xml::Node& scenario) {
  // Starting at 0 makes a scenario without events, or with negative offsets alone, give 0.
  std::int64_t largest = 0;
  for (const xml::Node& event : scenario.ElementChildren())
    largest = std::max(largest, Whole(event.Attribute("offset")));
  return largest;
}

std::string TwoDigits(std::int64_t value) {
  char text[32];
  // The sign is written apart so that it does not take one of the two digits: -5 gives "-05",
  // where "%02lld" alone would give "-5".
  std::snprintf(text, sizeof text, "%s%02lld", value < 0 ? "-" : "",
                static_cast<long long>(std::llabs(value)));
  return text;
}

}  // namespace

std::string FormatDuration(std::int64_t milliseconds) {
  // For 3725450 ms: s = 3725, h = 1, m = 125 / 60 = 2, r = 5, and the 450 ms left give 45
  // hundredths, so "01:02:05.45".
  const std::int64_t s = milliseconds / 1000;
  const std::int64_t h = s / 3600;
  const std::int64_t m = (s - 3600 * h) / 60;
  const std::int64_t r = s - 3600 * h - 60 * m;
  // Cut, not rounded, so that 1.995 s never reads "00:00:01.100".
  const std::int64_t hundredths = std::llabs(milliseconds - 1000 * s) / 10;
  return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(r) + "." + TwoDigits(hundredths);
}

ScenarioManager::ScenarioManager() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(688, 446);
  SetStyle(styles::Bkgnd::New());

  Lay(Label1, {20, 20, 212, 22}, Left | Top, styles::MenuTxt::New(), "Scenario Name", Z{1});
  Lay(ScenarioNameField, {244, 20, 424, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{2});
  Lay(Label2, {20, 54, 212, 22}, Left | Top, styles::MenuTxt::New(), "Scenario Time Scale", Z{3});
  Lay(TimeScalePopup, {244, 54, 284, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{4});
  Lay(LoopPopup, {540, 54, 128, 22}, Top | Right, styles::BtnsFlds::New(), Z{5});
  Lay(Separator1, {20, 88, 648, 2}, Left | Top | Right, Z{6});
  Lay(Label3, {20, 102, 212, 22}, Left | Top, styles::MenuTxtRight::New(), "Light Setting", Z{7});
  Lay(SettingPopup, {244, 102, 424, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{8});
  Lay(Dimleveltxt, {20, 136, 212, 22}, Left | Top, styles::MenuTxtRight::New(), "Dim level 100%",
      Z{9});
  Lay(dimSlider, {244, 136, 424, 18}, Left | Top | Right, Z{10});
  Lay(Dimleveltxt1, {20, 166, 212, 22}, Left | Top, styles::MenuTxtRight::New(), "After", Z{11});
  Lay(OffsetField, {244, 166, 50, 22}, Left | Top, styles::BtnsFlds::New(), Z{12});
  Lay(timetxt, {306, 166, 222, 22}, Left | Top | Right, styles::MenuTxt::New(), "seconds", Z{13});
  Lay(Button3, {458, 166, 70, 22}, Top | Right, styles::BtnsFlds::New(), "Save", Z{14});
  Lay(Button2, {540, 166, 128, 22}, Top | Right, styles::BtnsFlds::New(), "Add Event", Z{15});
  Lay(EventsListBox, {20, 200, 648, 192}, Left | Top | Right | Bottom, Z{16});
  Lay(Label7, {20, 404, 468, 22}, Left | Right | Bottom, styles::MenuTxt::New(), Z{17});
  Lay(Button1, {540, 404, 128, 22}, Right | Bottom, styles::BtnsFlds::New(), "Delete Event", Z{18});
  Lay(ID, {0, 122, 120, 22}, Left | Top, styles::Lables::New(), "id", Z{19});

  for (ui::Label* right : {&Label3, &Dimleveltxt, &Dimleveltxt1})
    right->SetTextAlign(ui::Label::Align::Right);
  // Levels are stored as 0..250. The slider's handler is not connected yet, so the label starts
  // with the "100%" laid out above.
  dimSlider.SetMinimum(0);
  dimSlider.SetMaximum(250);
  dimSlider.SetValue(250);
  dimSlider.SetLiveScroll(true);
  OffsetField.SetFieldType(ui::TextField::Type::Number);
  Button3.SetEnabled(false);
  Button1.SetEnabled(false);
  EventsListBox.SetColumnCount(3);
  EventsListBox.SetColumnWidths("269,*,*");
  EventsListBox.SetHasHeading(true);
  EventsListBox.SetHeading(0, "Setting name");
  EventsListBox.SetHeading(1, "Activation Time");
  EventsListBox.SetHeading(2, "Dim Level");
  EventsListBox.SetMinimumRowHeight(22);
  EventsListBox.SetAlternateRows(true);
  ID.SetVisible(false);

  EventsListBox.SelectionChanged.Connect(this, &ScenarioManager::EventsListBox_SelectionChanged);
  Button1.Action.Connect(this, &ScenarioManager::Button1_Action);
  Button2.Action.Connect(this, &ScenarioManager::Button2_Action);
  Button3.Action.Connect(this, &ScenarioManager::Button3_Action);
  dimSlider.ValueChanged.Connect(this, &ScenarioManager::dimSlider_ValueChanged);
  TimeScalePopup.SelectionChanged.Connect(this, &ScenarioManager::TimeScalePopup_SelectionChanged);
  TimeScalePopup.Open.Connect(this, &ScenarioManager::TimeScalePopup_Open);
  SettingPopup.Open.Connect(this, &ScenarioManager::SettingPopup_Open);
  LoopPopup.Open.Connect(this, &ScenarioManager::LoopPopup_Open);
  LoopPopup.SelectionChanged.Connect(this, &ScenarioManager::LoopPopup_SelectionChanged);
  CloseEvent.Connect(this, &ScenarioManager::Event_Close);
  // Comes after the connections, since the Open handlers fill the popups, and runs while ID is
  // still empty, so that the opening selections cannot be written into a stored scenario.
  RunOpenPass();
}

// --- opening and filling ---

void ScenarioManager::TimeScalePopup_Open() {
  for (const TimeScale& scale : kTimeScales)
    TimeScalePopup.AddRow(scale.row, std::to_string(scale.milliseconds));
  TimeScalePopup.SetListIndex(kSecondsRow);
}

void ScenarioManager::SettingPopup_Open() {
  try {
    const xml::Node settings = XMLHelper::FindNodeNameInXMLDocument(
        LumivantaModule::Module().LumivantaLightXML, "mysettings");
    // The tag is the setting's id, which an event stores as "t_id".
    for (const xml::Node& setting : settings.ElementChildren())
      SettingPopup.AddRow(setting.Attribute("name"), setting.Attribute("id"));
    SettingPopup.SetListIndex(0);
  } catch (...) {
  }
}

void ScenarioManager::LoopPopup_Open() {
  LoopPopup.AddRow("Do not loop scenario", "0");
  // Up to 20 the row number equals the count; 50, 100, 1000 and 3600 follow as rows 21 to 24.
  for (int n = 1; n <= kLastCountedLoopRow; ++n)
    LoopPopup.AddRow("Loop scenario " + std::to_string(n) + " times", std::to_string(n));
  for (int n : kFixedLoopCounts)
    LoopPopup.AddRow("Loop scenario " + std::to_string(n) + " times", std::to_string(n));
  LoopPopup.SetListIndex(0);
}

void ScenarioManager::ListEvents() {
  EventsListBox.DeleteAllRows();
  // The view's fields are filled from the store, so a caller that wants to keep what the person
  // typed writes it to the scenario first, as Button2_Action and Button3_Action do.
  for (const xml::Node& scenario : ScenariosWithId(ID.Text())) {
    ScenarioNameField.SetText(scenario.Attribute("name"));
    // A stored value that no row offers leaves the row selected as it is.
    if (const int row =
            TimeScalePopup.FindRowTag(std::to_string(Whole(scenario.Attribute("period"))));
        row >= 0)
      TimeScalePopup.SetListIndex(row);
    if (const int row = LoopPopup.FindRowTag(std::to_string(Whole(scenario.Attribute("loops"))));
        row >= 0)
      LoopPopup.SetListIndex(row);
  }
  for (const xml::Node& event : EventsOf(ID.Text())) {
    // An event whose setting no longer exists still gets a row, with a warning as its name, or the
    // rows after it would point at the wrong events.
    const xml::Node setting =
        Lights().FirstElement("//mysettings/setting", "id", event.Attribute("t_id"));
    EventsListBox.AddRow({setting ? setting.Attribute("name") : kMissingSetting,
                          event.Attribute("offset"),
                          LevelPercent(core::Val(event.Attribute("dim")))});
  }
}

void ScenarioManager::Event_Close() {
  if (SaveOnClose) LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
}

// --- the event being edited ---

xml::Node ScenarioManager::SelectedEvent() const {
  const int row = EventsListBox.ListIndex();
  if (row < 0) return {};
  // Read afresh, since the store may have changed after the list was filled; a row past the end
  // then gives an empty node, as no selection does.
  const std::vector<xml::Node> events = EventsOf(ID.Text());
  return static_cast<std::size_t>(row) < events.size() ? events[row] : xml::Node();
}

void ScenarioManager::EventsListBox_SelectionChanged() {
  try {
    if (EventsListBox.ListIndex() < 0) {
      Button3.SetEnabled(false);
      Button1.SetEnabled(false);
      return;
    }
    const xml::Node event = SelectedEvent();
    if (!event) return;
    // The last matching row wins; a setting that no longer exists leaves the row as it is.
    SettingPopup.SelectRowTag(event.Attribute("t_id"), {.ignoring_case = true, .last = true});
    OffsetField.SetText(event.Attribute("offset"));
    // Clamped before the cast, while still 64 bits wide: a stored 300 becomes 250, and a huge
    // number cannot overflow the int.
    dimSlider.SetValue(static_cast<int>(std::clamp<std::int64_t>(
        Whole(event.Attribute("dim")), dimSlider.Minimum(), dimSlider.Maximum())));
    Button3.SetEnabled(true);
    Button1.SetEnabled(true);
  } catch (...) {
  }
}

void ScenarioManager::dimSlider_ValueChanged() {
  Dimleveltxt.SetText("Dim level " + LevelPercent(dimSlider.Value()));
}

bool ScenarioManager::HasSettingChoice() const {
  // Without a selected row there is no tag to store as "t_id", so adding and saving stop here with
  // a message.
  if (SettingPopup.ListIndex() >= 0) return true;
  ui::MsgBox(kNoSettingToChoose);
  return false;
}

void ScenarioManager::AdvanceOffset() {
  // Moves on by one unit of the time scale, so that events can be added in sequence: after an
  // event at 4 the field shows 5.
  OffsetField.SetText(units::FormatDecimal(core::Val(OffsetField.Text()) + 1));
}

void ScenarioManager::WriteScenarioFields(const xml::Node& scenario) {
  // The node is a handle: setting attributes through a const reference changes the document
  // itself.
  scenario.SetAttribute("name", ScenarioNameField.Text());
  scenario.SetAttribute("period", TimeScalePopup.RowTag(TimeScalePopup.ListIndex()));
  scenario.SetAttribute("loops", LoopPopup.RowTag(LoopPopup.ListIndex()));
}

void ScenarioManager::AddEventTo(const xml::Node& scenario) {
  const xml::Node event = XMLHelper::AddChildNodeToNode(scenario, "event");
  if (!event) throw xml::Error("the event could not be made");
  // The offset is stored as typed, in units of the time scale, not in milliseconds.
  event.SetAttribute("offset", OffsetField.Text());
  event.SetAttribute("t_id", SettingPopup.RowTag(SettingPopup.ListIndex()));
  event.SetAttribute("dim", std::to_string(dimSlider.Value()));
}

void ScenarioManager::ShowDuration(const xml::Node& scenario) {
  // The first pass is not counted in "loops", hence the + 1: period 1000, loops 2 and dur 5 give
  // 1000 * 3 * 5 = 15000 ms, shown as "00:00:15.00".
  const double total = core::Val(scenario.Attribute("period")) *
                       (core::Val(scenario.Attribute("loops")) + 1) *
                       core::Val(scenario.Attribute("dur"));
  Label7.SetText("Light scenario duration is " +
                 FormatDuration(platform::SaturatedWholeNumber<std::int64_t>(total)));
}

void ScenarioManager::StoreNewScenario() {
  LumivantaModule::State& module = LumivantaModule::Module();
  const xml::Node scenarios =
      XMLHelper::FindNodeNameInXMLDocument(module.LumivantaLightXML, "myscenarios");
  // Both checks come before the store is touched, so a failure here leaves nothing to undo.
  if (!scenarios) throw std::runtime_error("the lights store has no scenarios");
  if (!module.MyScenarioTimers) throw std::logic_error("the scenario players are not made");
  const std::string id = LumivantaModule::NewRecordId(module.LumivantaLightXML, "S-");
  const xml::Node scenario = XMLHelper::AddChildNodeToNode(scenarios, "scenario");
  if (!scenario) throw xml::Error("the scenario could not be made");
  try {
    scenario.SetAttribute("id", id);
    WriteScenarioFields(scenario);
    scenario.SetAttribute("dur", units::FormatDecimal(core::Val(OffsetField.Text())));
    AddEventTo(scenario);
    // Appended off; it loads the scenario when it is first played.
    module.MyScenarioTimers->Add(id);
  } catch (...) {
    // Neither a scenario without its player nor one without its event stays behind.
    scenario.Remove();
    throw;
  }
  // Set last: after a failure the view still counts as new, and the next Add Event tries again
  // from the start.
  ID.SetText(id);
}

void ScenarioManager::Button2_Action() {
  try {
    if (!HasSettingChoice()) return;
    SaveOnClose = true;
    // An empty field stands for the scenario's start.
    if (OffsetField.Text().empty()) OffsetField.SetText("0");
    if (ID.Text().empty()) {
      StoreNewScenario();
      ListEvents();
    } else if (const xml::Node scenario = AnyScenarioWithId(ID.Text())) {
      std::int64_t largest = LargestOffset(scenario);
      AddEventTo(scenario);
      largest = std::max(largest, Whole(OffsetField.Text()));
      WriteScenarioFields(scenario);
      // One step past the largest offset: events at 0 and 3 and a new one at 5 give 6.
      // ShowDuration reads the attributes back, so it has to follow these writes.
      scenario.SetAttribute("dur", std::to_string(largest + 1));
      ShowDuration(scenario);
      ListEvents();
    }
    // Skipped when an error was thrown, so the offset stays for another try.
    AdvanceOffset();
  } catch (...) {
  }
}

void ScenarioManager::Button3_Action() {
  try {
    if (!HasSettingChoice()) return;
    SaveOnClose = true;
    const xml::Node event = SelectedEvent();
    if (!event) return;
    event.SetAttribute("t_id", SettingPopup.RowTag(SettingPopup.ListIndex()));
    event.SetAttribute("offset", OffsetField.Text());
    event.SetAttribute("dim", std::to_string(dimSlider.Value()));
    const std::vector<xml::Node> scenarios = ScenariosWithId(ID.Text());
    if (!scenarios.empty()) {
      // Read after the event was written, so the new offset counts. Scenarios sharing the id all
      // get the length found in the first.
      const std::int64_t largest = LargestOffset(scenarios.front());
      for (const xml::Node& scenario : scenarios) {
        WriteScenarioFields(scenario);
        scenario.SetAttribute("dur", std::to_string(largest));
      }
    }
    ListEvents();
    Button3.SetEnabled(false);
    AdvanceOffset();
  } catch (...) {
  }
}

void ScenarioManager::Button1_Action() {
  try {
    SaveOnClose = true;
    // With no row selected the node is empty and nothing is removed.
    if (const xml::Node event = SelectedEvent()) event.Remove();
    ListEvents();
  } catch (...) {
  }
}

// --- time unit and loops ---

template <class Change>
void ScenarioManager::RetunePlayers(Change change) const {
  // Acts on players that already exist, so a change of unit or loops reaches them directly; before
  // the players are made there is nothing to tell.
  const LumivantaModule::State& module = LumivantaModule::Module();
  if (!module.MyScenarioTimers) return;
  for (const auto& player : *module.MyScenarioTimers)
    if (xml::NamesEqualIgnoringCase(player->ID, ID.Text())) change(*player);
}

void ScenarioManager::TimeScalePopup_SelectionChanged() {
  const int row = TimeScalePopup.ListIndex();
  // The unit label follows the popup for a new scenario too; storing and retuning below need an
  // id.
  if (row >= 0 && row < static_cast<int>(std::size(kTimeScales)))
    timetxt.SetText(kTimeScales[row].unit);
  if (ID.Text().empty()) return;
  const std::string period = TimeScalePopup.RowTag(row);
  if (const xml::Node scenario = AnyScenarioWithId(ID.Text())) {
    SaveOnClose = true;
    scenario.SetAttribute("period", period);
    ShowDuration(scenario);
  }
  const int milliseconds = static_cast<int>(Whole(period));
  // A tag that gives no positive number is not passed on as a timer period.
  if (milliseconds < 1) return;
  RetunePlayers(
      [milliseconds](scheduler::ScenarioTimer& player) { player.SetPeriod(milliseconds); });
}

void ScenarioManager::LoopPopup_SelectionChanged() {
  if (ID.Text().empty()) return;
  const std::string loops = LoopPopup.RowTag(LoopPopup.ListIndex());
  if (const xml::Node scenario = AnyScenarioWithId(ID.Text())) {
    SaveOnClose = true;
    scenario.SetAttribute("loops", loops);
    ShowDuration(scenario);
  }
  // The store takes the tag as text, the players take it as a number.
  const std::int64_t count = Whole(loops);
  RetunePlayers([count](scheduler::ScenarioTimer& player) { player.loops = count; });
}

// --- the page's operation ---

void ShowScenarioEditor(LumivantaAdminPage& page, const std::string& id) {
  try {
    auto view = std::make_shared<ScenarioManager>();
    // The slot keeps the view alive after this function returns.
    Session().MyScenarioManager = view;
    // ListEvents looks the scenario up by this label, so the id is set first; an empty one opens
    // the editor for a new scenario.
    view->ID.SetText(id);
    page.EmbedInContentPane(*view);
    view->ListEvents();
  } catch (...) {
  }
}

}  // namespace admin
