// Enabling the alarm, its state and the light setting or scenario applied on entering a state.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "admin/alarm/alarm_config.h"
#include "admin/alarm/light_rows.h"
#include "admin/page/admin_session.h"
#include "alarm/speech.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_helper.h"
#include "platform/files.h"
#include "platform/ignoring_case.h"
#include "scheduler/scheduler_module.h"
#include "units/unit_protocol.h"

namespace admin {

namespace fs = std::filesystem;
namespace keys = core::prefs_keys;

namespace {

// Ties one alarm state to its texts and to the attribute of the alarm store's root that holds the
// chosen light setting or scenario id. The pointers refer to string literals, so rows can be
// passed around freely.
struct AlarmStateRow {
  const char* row;
  const char* entry_action;  // the root attribute holding the state's entry action
  const char* caption;       // of Label17
  const char* spoken;
};
// The position in this table is the state number: 0 is disarmed, 1 home armed, 2 armed. The same
// number is the row index in PopupMenu10 and the text stored in the alarmstate preference, so
// reordering the rows would change the meaning of states already stored.
constexpr AlarmStateRow kAlarmStates[] = {
    {"Dissarmed", "DAsetting", R"(On "Disarm" activate:)", "Lumivanta is Disarmed"},
    {"Home Armed", "HAsetting", R"(On "Home Armed" activate:)", "Lumivanta is Home Armed"},
    {"Armed", "Asetting", R"(On "Armed" activate:)", "Lumivanta is Armed"},
};

// Gives null for a number outside the table, so that callers must handle having no state. A
// disabled alarm holds -1 and gets null; 2 gets the "Armed" row.
const AlarmStateRow* RowOf(std::int64_t alarm_state) {
  if (alarm_state < 0 || alarm_state >= static_cast<std::int64_t>(std::size(kAlarmStates)))
    return nullptr;
  return &kAlarmStates[alarm_state];
}

constexpr const char* kMacMediaPlayer = "/Applications/VLC.app/Contents/MacOS/VLC";

// Throws rather than returning an empty node, so callers read and write attributes without testing
// it. The selection handlers of both popups catch the exception; the other callers let it pass on.
xml::Node AlarmRoot() {
  const xml::Node root =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, "LumivantaAlarm");
  if (!root) throw std::runtime_error("the alarm store has no root element");
  return root;
}

}  // namespace

// Keeps the configured path if it names a regular file, or if the candidate does not exist either;
// only a missing player with an existing candidate is replaced. An empty path with the candidate
// present gives the candidate in shell form, and with neither present it stays empty. File system
// errors count as not present instead of throwing.
std::string MediaPlayerPath(const std::string& vlcloc, const fs::path& candidate) {
  std::error_code error;
  const bool present =
      !vlcloc.empty() && fs::is_regular_file(platform::FromShellPath(vlcloc), error);
  if (present || !fs::is_regular_file(candidate, error)) return vlcloc;
  return platform::ToShellPath(candidate);
}

void AlarmConfig::EnableStatePopups() {
  // A disabled alarm has no state: choosing one would let cameras set it off again.
  PopupMenu10.SetEnabled(UseAlarmCheckbox.Value());
  PopupMenu11.SetEnabled(UseAlarmCheckbox.Value());
}

void AlarmConfig::ShowAlarmState() {
  // Only shown: the state is already stored, and the popups' handlers would act on it again
  // (speech, lights) or store the entry action under another state.
  DoneSetup = false;
  const std::int64_t alarm_state = LumivantaModule::Module().AlarmState;
  PopupMenu10.SetListIndex(static_cast<int>(alarm_state));
  const AlarmStateRow* state = RowOf(alarm_state);
  // A disabled alarm shows the caption a view opened over it starts with.
  Label17.SetText(state ? state->caption : kAlarmStates[0].caption);
  // The root is looked up only when there is a state, so showing a disabled alarm does not need
  // it. An empty action selects row 0, "No lights".
  const std::string action = state ? AlarmRoot().Attribute(state->entry_action) : "";
  PopupMenu11.SetListIndex(
      action.empty() ? 0 : PopupMenu11.FindRowTag(action, {.ignoring_case = true, .last = true}));
  DoneSetup = true;
  EnableStatePopups();
}

// Unticking stores -1 and drops the state. Ticking first provides what an enabled alarm uses, a
// recording folder and a player path, and then starts in state 0, so enabling never arms by
// itself.
void AlarmConfig::UseAlarmCheckbox_ValueChanged() {
  if (!DoneSetup) return;
  SaveAlarmOnClose = true;
  LumivantaModule::State& module = LumivantaModule::Module();
  if (!UseAlarmCheckbox.Value()) {
    KTRModule::SetPrefsValue(keys::ipalarm, "-1");
    module.AlarmState = -1;
    ShowAlarmState();
    return;
  }
  const xml::Node root = AlarmRoot();
  // Only a store without a recording folder gets the default one; a folder chosen earlier is kept.
  if (root.Attribute("recloc").empty()) {
    const fs::path folder = platform::MoviesFolder() / "Lumivanta IP Camera Recordings";
    std::error_code error;
    fs::create_directories(folder, error);
    module.Alarmrecloc = folder;
    root.SetAttribute("recloc", platform::ToShellPath(folder));
  }
  const std::string vlcloc = KTRModule::GetPrefsValue(keys::vlcloc);
  // The preference is written only when the search came to a different path.
  if (const std::string player = MediaPlayerPath(vlcloc, kMacMediaPlayer); player != vlcloc)
    KTRModule::SetPrefsValue(keys::vlcloc, player);
  KTRModule::SetPrefsValue(keys::ipalarm, "1");
  IPAlarmPWfld.SetText(KTRModule::GetPrefsValue(keys::apw));
  module.AlarmState = 0;
  // Stored too, so that a restart does not bring back the state the alarm had before it was off.
  KTRModule::SetPrefsValue(keys::alarmstate, "0");
  ShowAlarmState();
}

void AlarmConfig::IPAlarmPWfld_TextChanged() {
  if (!DoneSetup) return;
  KTRModule::SetPrefsValue(keys::apw, IPAlarmPWfld.Text());
  Session().Services().PasswordStored();
  ui::MsgBox("TextChenged");
}

// Adds the rows in table order, which makes the list index equal to the state number.
void AlarmConfig::PopupMenu10_Open() {
  for (const AlarmStateRow& state : kAlarmStates) PopupMenu10.AddRow(state.row);
  PopupMenu10.SetListIndex(static_cast<int>(LumivantaModule::Module().AlarmState));
}

// Enters the state the user picked: shows its caption, speaks it, and carries out its entry
// action. An id beginning with L in either case, such as "l4", is applied as a light setting;
// another non-empty id is started as a scenario. An empty one selects "No lights" and changes no
// light.
void AlarmConfig::PopupMenu10_SelectionChanged() {
  if (!DoneSetup) return;
  LumivantaModule::State& module = LumivantaModule::Module();
  try {
    module.AlarmState = PopupMenu10.ListIndex();
    const xml::Node root = AlarmRoot();
    std::string action;
    // Disarming also stops the speech timer, if one was ever created.
    if (module.AlarmState == 0 && module.MyAlarmSpeachTimer)
      module.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Off);
    if (const AlarmStateRow* state = RowOf(module.AlarmState)) {
      action = root.Attribute(state->entry_action);
      Label17.SetText(state->caption);
      LumivantaModule::Say(module, state->spoken);
    }
    if (action.empty()) {
      PopupMenu11.SetListIndex(0);
    } else {
      PopupMenu11.SelectRowTag(action, {.ignoring_case = true, .last = true});
      if (platform::StartsWithIgnoringCase(action, "L"))
        LumivantaModule::ApplyLightSetting(action, 1.0);
      else
        LumivantaModule::StartLumivantaLightScenario(module, action);
    }
    KTRModule::SetPrefsValue(keys::alarmstate, std::to_string(module.AlarmState));
  } catch (...) {
  }
}

void AlarmConfig::PopupMenu11_Open() {
  const xml::Node root = AlarmRoot();
  const AlarmStateRow* state = RowOf(LumivantaModule::Module().AlarmState);
  FillLightRows(PopupMenu11, state ? root.Attribute(state->entry_action) : "");
}

// Files the row's value under the attribute of the current state: in state 1 the choice goes into
// HAsetting, and "No lights" writes an empty string there. Only the document in memory changes;
// SaveAlarmOnClose marks it for saving.
void AlarmConfig::PopupMenu11_SelectionChanged() {
  if (!DoneSetup || PopupMenu11.ListIndex() < 0) return;
  try {
    const xml::Node root = AlarmRoot();
    if (const AlarmStateRow* state = RowOf(LumivantaModule::Module().AlarmState))
      root.SetAttribute(state->entry_action, PopupMenu11.RowTag(PopupMenu11.ListIndex()));
    SaveAlarmOnClose = true;
  } catch (...) {
  }
}

}  // namespace admin
