// Camera monitoring and camera-access notification, the recording folder and user, the
// notification URL, and speech with its test.
#include <stdexcept>

#include "admin/alarm/alarm_config.h"
#include "alarm/speech.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_helper.h"

namespace admin {

namespace keys = core::prefs_keys;

namespace {

// A switch and its address: both stored as preferences, together deciding a module flag.
struct Monitor {
  ui::CheckBox AlarmConfig::*box;
  ui::TextField AlarmConfig::*address;
  const char* switch_key;
  const char* address_key;
  // Member pointers to the controls and the flag let the two functions below serve both monitors
  // without knowing which one they handle.
  bool LumivantaModule::State::*flag;
};
constexpr Monitor kSabotage{&AlarmConfig::MonitorCamsCheckBox, &AlarmConfig::SabotageEmailfld,
                            keys::monitorcams, keys::sabotageemail,
                            &LumivantaModule::State::MonitorCams};
constexpr Monitor kCameraAccess{&AlarmConfig::MonitorCamAccessCheckBox,
                                &AlarmConfig::CamAccessEmailfld, keys::camaxs, keys::camaxsemail,
                                &LumivantaModule::State::MonitorCamAxs};

// Throws when the element is absent. SetRootAttribute turns that into false, while the
// notification URL handler lets it escape.
xml::Node AlarmElement(const char* name) {
  const xml::Node node =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, name);
  if (!node) throw std::runtime_error(std::string("the alarm store has no ") + name);
  return node;
}

// A store without its root element takes nothing, silently.
bool SetRootAttribute(const char* attribute, const std::string& text) {
  // The result tells the caller whether anything was written, so a failed edit does not mark the
  // store for saving.
  try {
    AlarmElement("LumivantaAlarm").SetAttribute(attribute, text);
    return true;
  } catch (...) {
    return false;
  }
}

// Stores the switch and recomputes the module flag at once. Switching on with an empty stored
// address saves "1" but leaves the flag false; StoreMonitorAddress can raise it once an address is
// typed.
void SwitchMonitor(const AlarmConfig& view, const Monitor& monitor) {
  LumivantaModule::State& module = LumivantaModule::Module();
  if ((view.*monitor.box).Value()) {
    KTRModule::SetPrefsValue(monitor.switch_key, "1");
    module.*monitor.flag = !KTRModule::GetPrefsValue(monitor.address_key).empty();
  } else {
    KTRModule::SetPrefsValue(monitor.switch_key, "-1");
    module.*monitor.flag = false;
  }
}

void StoreMonitorAddress(const AlarmConfig& view, const Monitor& monitor) {
  const std::string& address = (view.*monitor.address).Text();
  KTRModule::SetPrefsValue(monitor.address_key, address);
  LumivantaModule::Module().*monitor.flag =
      address.size() >= 8 && KTRModule::GetPrefsValue(monitor.switch_key) == "1";
}

}  // namespace

void AlarmConfig::MonitorCamsCheckBox_ValueChanged() {
  if (DoneSetup) SwitchMonitor(*this, kSabotage);
}

void AlarmConfig::SabotageEmailfld_TextChanged() {
  if (DoneSetup) StoreMonitorAddress(*this, kSabotage);
}

void AlarmConfig::MonitorCamAccessCheckBox_ValueChanged() {
  if (DoneSetup) SwitchMonitor(*this, kCameraAccess);
}

void AlarmConfig::CamAccessEmailfld_TextChanged() {
  if (!DoneSetup) return;
  StoreMonitorAddress(*this, kCameraAccess);
  SaveAlarmOnClose = true;
}

void AlarmConfig::reclocfld_TextChanged() {
  // The short circuit matters: before DoneSetup the attribute is not written at all, and
  // afterwards the save flag follows a successful write.
  if (DoneSetup && SetRootAttribute("recloc", reclocfld.Text())) SaveAlarmOnClose = true;
}

void AlarmConfig::recusrfld_TextChanged() {
  if (DoneSetup && SetRootAttribute("recusr", recusrfld.Text())) SaveAlarmOnClose = true;
}

void AlarmConfig::httpnotificationfld_TextChanged() {
  if (!DoneSetup) return;
  // Written before the save flag is set, so a missing notification element throws without marking
  // the store. An empty text is stored too and means that no URL is used.
  AlarmElement("notification").SetAttribute("url", httpnotificationfld.Text());
  SaveAlarmOnClose = true;
}

// Speaks the current text of the test field, which is not stored anywhere. The button can be
// pressed just while speech is on.
void AlarmConfig::Button2_Action() {
  LumivantaModule::Say(LumivantaModule::Module(), sayfld.Text());
}

void AlarmConfig::Button3_Action() {
  LumivantaModule::SayF(LumivantaModule::Module(), sayfld.Text());
}

// Stores the preference and switches the voice buttons along with it, then updates the module flag
// around the announcement. When switching off, the flag keeps its old value until the sentence has
// been handed over.
void AlarmConfig::SpeechCheckbox_ValueChanged() {
  if (!DoneSetup) return;
  LumivantaModule::State& module = LumivantaModule::Module();
  const bool on = SpeechCheckbox.Value();
  KTRModule::SetPrefsValue(keys::speak, on ? "1" : "0");
  Button2.SetEnabled(on);
  Button3.SetEnabled(on);
  // Each change is announced while speech is on: the first after switching on, the last before.
  if (on) module.Speak = true;
  LumivantaModule::Say(module, on ? "Speech is activated." : "Speech is deactivated.");
  module.Speak = on;
}

}  // namespace admin
