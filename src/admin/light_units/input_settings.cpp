// The settings of the selected tab's input: its function, its contact type and its event
// broadcast. The controls are fitted to the unit's firmware once, when the panel is shown; each
// change is written into the input's element, saved, and sent to the unit with the settings of
// all its inputs.
#include <algorithm>
#include <string>

#include "admin/light_units/light_unit.h"
#include "admin/page/admin_session.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/whole_number.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

constexpr int kInputs = 7;
// The firmware numbers the function list and the contact and broadcast settings depend on.
constexpr std::int64_t kFullFunctions = 30;        // above: the full function list
constexpr std::int64_t kMinuteFunctions = 20;      // above (and below 30): switch-off minutes
constexpr std::int64_t kContactAndBroadcast = 32;  // from here on: contact type and broadcast
constexpr std::int64_t kMomentaryOn = 251;

std::string Plural(std::int64_t n, const char* one, const char* more) {
  return std::to_string(n) + (n == 1 ? one : more);
}

std::string AutoDefaultText(std::int64_t code) {
  if (code <= 5) return "Auto default after " + std::to_string(code * 10) + " seconds";
  const std::int64_t minutes = code / 6, seconds = (code % 6) * 10;
  if (seconds == 0) return "Auto default after " + Plural(minutes, " minute", " minutes");
  return "Auto default after " + Plural(minutes, " minute, ", " minutes, ") +
         std::to_string(seconds) + " sec.";
}

xml::Node Input(const xml::Node& unit, std::int64_t n) {
  return XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(n));
}

// Saves the store and sends the unit the `attribute` of every input in one frame.
void SendInputSettings(const xml::Node& unit, const char* attribute,
                       units::UnitCommandPacket (*packet)(const units::InputValues&)) {
  LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
  units::InputValues values;
  for (int n = 1; n <= kInputs; ++n)
    if (const xml::Node input = Input(unit, n))
      values[n - 1] = core::Val(input.Attribute(attribute));
  LumivantaModule::SendToUnit(unit, packet(values));
}

// The popup guard: the input controls' change handlers ignore what code sets while this lives.
class SettingInputControls {
 public:
  SettingInputControls() { Session().MouseIsDown = 22; }
  ~SettingInputControls() { Session().MouseIsDown = 0; }
  SettingInputControls(const SettingInputControls&) = delete;
  SettingInputControls& operator=(const SettingInputControls&) = delete;
};

bool Guarded() {
  return Session().MouseIsDown == 22;
}

}  // namespace

std::vector<std::string> InputFunctionRows(std::int64_t firmware) {
  std::vector<std::string> rows;
  if (firmware > kFullFunctions) {
    rows = {"On/off, push to dim (default)", "Momentarily on, while active"};
    for (std::int64_t code = 1; code <= 250; ++code) rows.push_back(AutoDefaultText(code));
  } else if (firmware > kMinuteFunctions && firmware < kFullFunctions) {
    rows = {"On/off, push to dim (default)", "Auto off after 1 minute"};
    for (int n = 2; n <= 250; ++n)
      rows.push_back("Auto off after " + std::to_string(n) + " minutes");
  } else {
    rows = {"On/off, push to dim"};
  }
  return rows;
}

int InputFunctionRow(std::int64_t firmware, std::int64_t code) {
  std::int64_t row = code;
  if (firmware > kFullFunctions) row = code == 0 ? 0 : code == kMomentaryOn ? 1 : code + 1;
  // A code no row shows selects no row.
  return row >= 0 && row <= 1000 ? static_cast<int>(row) : -1;
}

std::int64_t InputFunctionCode(std::int64_t firmware, int row) {
  if (firmware <= kFullFunctions || row <= 0) return row < 0 ? 0 : row;
  return row == 1 ? kMomentaryOn : row - 1;
}

xml::Node LightUnit::SelectedInput() const {
  return Input(UnitNode, SelectedSegment - 1);
}

void LightUnit::DelayPopupMenu_Shown() {
  SettingInputControls guard;
  const std::vector<std::string> rows = InputFunctionRows(Firmware());
  for (const std::string& row : rows) DelayPopupMenu.AddRow(row);
  if (rows.size() == 1) DelayPopupMenu.SetEnabled(false);
  DelayPopupMenu.SetListIndex(0);
}

void LightUnit::UDPCheckBox_Shown() {
  if (Firmware() < kContactAndBroadcast) UDPCheckBox.SetEnabled(false);
}

void LightUnit::NONCPopup_Shown() {
  if (Firmware() < kContactAndBroadcast) NONCPopup.SetEnabled(false);
}

void LightUnit::DelayPopupMenu_SelectionChanged() {
  if (Guarded()) return;
  if (const xml::Node input = SelectedInput()) {
    input.SetAttribute("delay",
                       std::to_string(InputFunctionCode(Firmware(), DelayPopupMenu.ListIndex())));
  }
  SendInputSettings(UnitNode, "delay", units::SetInputFunctionsPacket);
}

void LightUnit::UDPCheckBox_ValueChanged() {
  if (Guarded()) return;
  const xml::Node input = SelectedInput();
  if (!input) return;
  input.SetAttribute("udp", UDPCheckBox.Value() ? "1" : "0");
  SendInputSettings(UnitNode, "udp", units::SetInputEventBroadcastPacket);
}

void LightUnit::NONCPopup_SelectionChanged() {
  if (Guarded()) return;
  if (const xml::Node input = SelectedInput())
    input.SetAttribute("nc", std::to_string(NONCPopup.ListIndex()));
  SendInputSettings(UnitNode, "nc", units::SetInputContactTypesPacket);
}

void LightUnit::ShowInputSettings(const xml::Node& input, int segment) {
  SettingInputControls guard;
  const auto number = [&](const char* attribute) {
    return platform::SaturatedWholeNumber<std::int64_t>(core::Val(input.Attribute(attribute)));
  };
  DelayPopupMenu.SetListIndex(InputFunctionRow(Firmware(), number("delay")));
  DelayLabel.SetVisible(true);
  DelayPopupMenu.SetVisible(true);
  UDPCheckBox.SetValue(number("udp") == 1);
  UDPCheckBox.SetVisible(true);
  NONCPopup.SetListIndex(static_cast<int>(std::clamp<std::int64_t>(number("nc"), -1, 2)));
  // Input 7 has no contact type of its own.
  NONCPopup.SetVisible(segment != 8);
}

void LightUnit::HideInputSettings() {
  for (ui::Widget* control :
       std::initializer_list<ui::Widget*>{&DelayLabel, &DelayPopupMenu, &UDPCheckBox, &NONCPopup})
    control->SetVisible(false);
}

}  // namespace admin
