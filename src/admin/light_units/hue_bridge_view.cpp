#include "admin/light_units/hue_bridge_view.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/hue_panels/hue_panels.h"
#include "admin/page/admin_session.h"
#include "admin/page/held_wait.h"
#include "admin/page/lumivanta_admin_page.h"
#include "hue/bridge_rest.h"

namespace admin {

namespace {

using namespace std::chrono_literals;
using LumivantaModule::HueJSON;

constexpr auto kLampListTimeLimit = 3s;

std::string NoAnswerText(const std::string& ip) {
  return "Error: Could not connect to the hue bridge with ip nr. " + ip +
         ".\n"
         "Update the hue bridge status by clicking on the hue bridge again.\n"
         "\n"
         "If this problem presists try the folowing:\n"
         "1) Make sure the hue bridge is properly connected, then try detecting it again "
         "manually.\n"
         "2) Try rebooting the hue bridge and then detect it again manually.\n"
         "3) As a last option delete the hue bridge from the list to the left, and detect it "
         "again manually.";
}

constexpr char kPairingText[] =
    "You need to authorize the Lumivanta Control Box to access your Philips hue bridge.\n"
    "\n"
    "Please press the link button on your Philips hue bridge and klick on the \"Authorize\" "
    "button.";

// Gives every lamp element of this bridge, in the registry and in the settings' copies, the name
// the bridge reports for its `lampid`: a lamp's key, or its unique id where a store written
// before keys were kept holds that.
void RenameStoredLamps(const xml::Node& bridge,
                       const std::vector<LumivantaModule::BridgeLamp>& lamps) {
  std::map<std::string, const std::string*> names;
  for (const auto& lamp : lamps) names[lamp.key] = &lamp.name;
  for (const auto& lamp : lamps) {
    if (!lamp.uniqueid.empty()) names.emplace(lamp.uniqueid, &lamp.name);
  }
  for (const xml::Node& unit :
       bridge.OwnerDocument().Elements("//unit", "mac", bridge.Attribute("mac"))) {
    for (const xml::Node& stored : unit.ElementChildren()) {
      const auto name = names.find(stored.Attribute("lampid"));
      if (name != names.end() && stored.Text() != *name->second) stored.SetText(*name->second);
    }
  }
}

// The panel fills the pane and follows it: a fixed height of 480 scrolled the pane of a small
// window onto empty space below the lamp list.
void Embed(HueBridge& panel, LumivantaAdminPage& page) {
  page.EmbedInContentPane(panel);
}

// The lamps the bridge lists: their names reach the store, the panel lists them, and those beyond
// the bridge's lamp elements are appended.
void TakeLamps(HueBridge& panel, const std::vector<LumivantaModule::BridgeLamp>& lamps) {
  const xml::Node& bridge = panel.UnitNode;
  bridge.SetAttribute("state", "1");
  bridge.SetAttribute("lights", std::to_string(lamps.size()));
  RenameStoredLamps(bridge, lamps);
  std::string lines = panel.BridgeStatus.Text();
  for (std::size_t i = 0; i < lamps.size(); ++i) {
    lines += LumivantaModule::HueLampLine(i + 1, lamps[i].name);
    if (bridge.ElementCount() <= i) {
      LumivantaModule::AppendHueLamp(bridge, i + 1, lamps[i], LumivantaModule::LampIdPlace::First);
    }
  }
  panel.BridgeStatus.SetText(std::move(lines));
}

// The view once the bridge has answered for its lamp list.
void ShowLamps(LumivantaAdminPage& page, HueBridge& panel, const std::string& list) {
  using namespace LumivantaModule;
  try {
    const HueJSON answer = ReadHueJSON(list);
    if (answer.is_object() && answer.contains("error")) {
      panel.AuthorizeBtn.SetEnabled(true);
      Embed(panel, page);
      const std::string type = GetJSONname("type", &answer);
      ui::MsgBox(type == "1" ? kPairingText
                             : "Error: " + type + ", " + GetJSONname("description", &answer));
      return;
    }
    // Read whole before anything is written: a malformed list changes nothing.
    const std::vector<BridgeLamp> lamps = ReadBridgeLamps(answer);
    if (!lamps.empty()) TakeLamps(panel, lamps);
    Embed(panel, page);
  } catch (const std::exception&) {
    // An answer of the wrong form ends the view without a message.
  }
}

// The view once the bridge has answered whether it knows the stored user name.
void AskForLamps(LumivantaAdminPage& page, HueBridge& panel, const std::string& probe) {
  using namespace LumivantaModule;
  try {
    if (probe.empty()) {
      ui::MsgBox(NoAnswerText(panel.UnitNode.Attribute("ip")));
      return;
    }
    ReadHueJSON(probe);  // an answer that is not JSON is no bridge
    GetFromBridge(
        DaemonLoop(), panel.UnitNode, "/lights", kLampListTimeLimit,
        ContinueAfterBridge(panel, kLampListTimeLimit, [&page, &panel](const std::string& list) {
          ShowLamps(page, panel, list);
        }));
  } catch (const std::exception&) {
    // An answer of the wrong form ends the view without a message.
  }
}

}  // namespace

void ShowHueBridge(LumivantaAdminPage& page, const xml::Node& bridge) {
  using namespace LumivantaModule;
  auto panel = std::make_shared<HueBridge>();
  Session().MyHueBridge = panel;
  panel->UnitNode = bridge;
  panel->bridgeIP.SetText(bridge.Attribute("ip"));
  panel->bridgeID.SetText(bridge.Attribute("id"));
  GetFromBridge(DaemonLoop(), bridge, "", kBridgeProbeTimeLimit,
                ContinueAfterBridge(*panel, kBridgeProbeTimeLimit,
                                    [&page, &panel = *panel](const std::string& probe) {
                                      AskForLamps(page, panel, probe);
                                    }));
}

}  // namespace admin
