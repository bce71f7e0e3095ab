// The tool icons under the menu and the unit detection of the administration page.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "core/alarm_store.h"
#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/record_id.h"
#include "core/xml_helper.h"
#include "core/zones.h"
#include "hue/hue_discovery.h"
#include "platform/clock.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// How long the units have to answer a detection before the menu lists them.
constexpr std::chrono::milliseconds kDetectionTime{3000};

// The query's result is a finished list, so taking nodes out of the document does not disturb the
// loop.
void RemoveAll(const std::vector<xml::Node>& nodes) {
  for (const xml::Node& node : nodes) node.Remove();
}

}  // namespace

// Adds a zone or a camera, depending on the section the selected row belongs to, and opens that
// section so that the new row is visible after the rebuild. Other selections only rebuild the
// menu.
void LumivantaAdminPage::AddToMenu_MouseUp() {
  AdminSession& session = Session();
  LumivantaModule::State& module = LumivantaModule::Module();
  const std::int64_t type = session.SelectedMenuItemType;
  if (type == kSettingsHeader || type == kZoneRow) {
    LumivantaModule::AddLumivantaZONE(module.LumivantaLightXML);
    session.ExpandedSettings = true;
    LumivantaModule::SaveLumivantaLightXML(module);
  } else if (type == kAlarmHeader || type == kCameraRow) {
    const std::vector<xml::Node> cams = module.AlarmXML.Select("//cams");
    // Without a `cams` element there is nowhere to put a camera, and the store stays as it is.
    if (!cams.empty()) {
      const xml::Node cam = XMLHelper::AddChildNodeToNode(cams.front(), "cam");
      if (!cam) throw xml::Error("the camera element could not be made");
      cam.SetAttribute("id", LumivantaModule::NewRecordId(module.AlarmXML, "C-"));
      cam.SetAttribute("name", "New IP-Camera");
      session.ExpandedCams = true;
    }
  }
  ShowMainMenu();
}

// Deletes the record of the selected row from its store. The type picks the store and the query,
// and a type without a record deletes nothing.
void LumivantaAdminPage::RemoveFromMenu_MouseUp() {
  AdminSession& session = Session();
  LumivantaModule::State& module = LumivantaModule::Module();
  // Bound as a query variable, the ID is compared as a plain value and quotes in it cannot change
  // the expression. It is copied here, before ShowMainMenu empties the selection.
  const xml::Variables id = {{"id", session.SelectedMenuItemID}};
  switch (session.SelectedMenuItemType) {
    case kUnitRow:
      RemoveAll(module.LumivantaLightXML.Select("//unit[@mac=$id]", id));
      LumivantaModule::SaveLumivantaLightXML(module);
      break;
    case kZoneRow:
      // Settings refer to their zones by `zid`, so these references are removed along with the
      // zone; otherwise settings would keep naming a zone that no longer exists.
      RemoveAll(module.LumivantaLightXML.Select("//mysettings/setting/zones/zone[@zid=$id]", id));
      RemoveAll(module.LumivantaLightXML.Select("//myzones/zone[@id=$id]", id));
      LumivantaModule::SaveLumivantaLightXML(module);
      break;
    case kCameraRow:
      RemoveAll(module.AlarmXML.Select("//cams/cam[@id=$id]", id));
      LumivantaModule::SaveAlarmXML(module);
      break;
    default:
      break;
  }
  ClearList();
  ShowMainMenu();
  RemoveFromMenu.SetVisible(false);
}

// Makes a light setting and opens it, except under Scenarios, where the scenario view is opened
// with an empty id and no setting is made.
void LumivantaAdminPage::AddToList_MouseUp() {
  AdminSession& session = Session();
  if (session.SelectedMenuItemType == kScenariosHeader) {
    ShowScenario("");
    return;
  }
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  const std::string id = LumivantaModule::AddLightSetting(lights);
  const std::string& selected = session.SelectedMenuItemID;
  // Zone ids are told by their first letter. With the Light Settings header selected the ID is
  // empty, and the length check keeps `selected[0]` from being taken for a letter.
  if (!selected.empty() && (selected[0] == 'Z' || selected[0] == 'z'))
    LumivantaModule::AddSettingToZone(lights, id, selected);
  ShowLightSetting(id);
}

void LumivantaAdminPage::DetectBtn_MouseDown() {
  ProgressWheelWin.SetVisible(true);
}

// Starts both searches and returns; the menu is rebuilt later by DetectTimer_Action. The socket
// mode is set first because the bridge search is given it.
void LumivantaAdminPage::DetectBtn_Action() {
  LumivantaModule::State& module = LumivantaModule::Module();
  module.UDPSock1Mode = 2;
  LumivantaModule::DetectLumivantaUnits();
  // Taken before the bridge search, so the time that search uses counts towards the wait. If it
  // takes 1200 ms, the timer is set to the remaining 1800 ms. Rounding up keeps the timer from
  // ending before the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kDetectionTime;
  LumivantaModule::DetectPhilipsHueBridge(module.LumivantaLightXML, module.UDPSock1Mode);
  // The unit socket's receiver handles the answers on the daemon loop meanwhile.
  DetectTimer.SetPeriod(
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  DetectTimer.SetMode(ui::Timer::Mode::Single);
}

// Opens the section before the rebuild, so that units stored while the timer ran are listed, and
// hides the wheel that the button's press showed.
void LumivantaAdminPage::DetectTimer_Action() {
  Session().ExpandedUnits = true;
  ProgressWheelWin.SetVisible(false);
  ShowMainMenu();
}

}  // namespace admin
