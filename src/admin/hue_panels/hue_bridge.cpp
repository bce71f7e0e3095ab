/*
 * Lays out the panel of one bridge and runs its pairing as a chain of requests that never blocks
 * the daemon loop. A press first probes the bridge with what the unit has stored; an error answer
 * leads to the request for a user, whose answer goes to Pair, and a granted name leads on to the
 * lamp list in TakeLampList. Each step is wrapped by ContinueAfterBridge, so it runs only while
 * the view still exists. The steps share UnitNode, which collects the changes until the lights
 * store is saved at the end.
 */
#include <chrono>
#include <exception>

#include "admin/hue_panels/hue_panels.h"
#include "admin/page/held_wait.h"
#include "admin/styles/named_styles.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "hue/bridge_rest.h"
#include "hue/bridge_values.h"

namespace admin {

namespace {

using namespace std::chrono_literals;
using LumivantaModule::HueJSON;

constexpr auto kPairingTimeLimit = 4s;
constexpr auto kLampListTimeLimit = 5s;

// False for anything that is not an object, so a true result lets the caller go straight on to
// at() with the same name.
bool HasMember(const HueJSON& item, const char* name) {
  return item.is_object() && item.contains(name);
}

}  // namespace

HueBridge::HueBridge() {
  using enum ui::Lock;
  using styles::Lables, ui::Z;
  SetDesignSize(482, 350);
  SetStyle(styles::Bkgnd::New());

  Lay(Label5, {20, 20, 186, 22}, Left | Top, styles::MenuTxtB::New(), "Philips hue bridge", Z{1});
  Lay(AuthorizeBtn, {361, 20, 101, 22}, Top | Right, styles::BtnsFlds::New(), "Authorize", Z{2});
  Lay(Label1, {20, 54, 100, 22}, Left | Top, Lables::New(), "IP number:", Z{3});
  Lay(bridgeIP, {132, 54, 100, 22}, Left | Top, Lables::New(), "Unknown", Z{4});
  Lay(Label2, {20, 88, 100, 22}, Left | Top, Lables::New(), "Bridge ID:", Z{5});
  Lay(bridgeID, {132, 88, 100, 22}, Left | Top, Lables::New(), "Unknown...", Z{6});
  Lay(Label3, {20, 122, 100, 22}, Left | Top, Lables::New(), "Available lights:", Z{7});
  Lay(BridgeStatus, {132, 126, 330, 204}, Left | Top | Right | Bottom, Lables::New(), Z{8});
  for (ui::Label* label :
       {&Label5, &Label1, &bridgeIP, &Label2, &bridgeID, &Label3, &BridgeStatus}) {
    label->SetTextAlign(ui::Label::Align::Left);
  }
  // The button starts disabled; a press can come only after the panel's creator has enabled it.
  AuthorizeBtn.SetEnabled(false);

  AuthorizeBtn.Action.Connect(this, &HueBridge::AuthorizeBtn_Action);
  RunOpenPass();
}

void HueBridge::AuthorizeBtn_Action() {
  using namespace LumivantaModule;
  // The empty path makes this a probe of the stored user name alone. Only an "error" member in its
  // answer starts the pairing.
  GetFromBridge(DaemonLoop(), UnitNode, "", kBridgeProbeTimeLimit,
                ContinueAfterBridge(*this, kBridgeProbeTimeLimit, [this](const std::string& probe) {
                  try {
                    // A user name the bridge accepts needs no pairing.
                    if (HasMember(ReadHueJSON(probe), "error"))
                      AskBridgeForUser(DaemonLoop(), UnitNode, kPairingTimeLimit,
                                       ContinueAfterBridge(
                                           *this, kPairingTimeLimit,
                                           [this](const std::string& pairing) { Pair(pairing); }));
                  } catch (const std::exception&) {
                    // An answer of the wrong form ends the pairing.
                  }
                }));
}

void HueBridge::Pair(const std::string& answer) {
  using namespace LumivantaModule;
  try {
    const HueJSON pairing = ReadHueJSON(answer);
    if (HasMember(pairing, "success")) {
      const HueJSON& success = pairing.at("success");
      if (!success.is_object()) return;
      // The name becomes a path segment of every later request.
      const std::string user = GetJSONname("username", &success);
      // The check comes before the name is stored, so a refused name leaves the unit's "usr"
      // attribute as it was and ends the pairing.
      if (!IsHueUserName(user)) return;
      UnitNode.SetAttribute("usr", user);
      // "usr" is set before this request, so the lamp list is already asked for under the new
      // name. Saving is left to TakeLampList, which writes name and lamps together.
      GetFromBridge(DaemonLoop(), UnitNode, "/lights", kLampListTimeLimit,
                    ContinueAfterBridge(*this, kLampListTimeLimit,
                                        [this](const std::string& lamps) { TakeLampList(lamps); }));
      return;
    }
    if (HasMember(pairing, "error")) {
      const HueJSON& error = pairing.at("error");
      if (HasMember(error, "description")) ui::MsgBox(GetJSONname("description", &error));
    }
    SaveLumivantaLightXML(Module());
  } catch (const std::exception&) {
    // An answer of the wrong form ends the pairing; what it changed stays unsaved.
  }
}

void HueBridge::TakeLampList(const std::string& answer) {
  using namespace LumivantaModule;
  try {
    const std::vector<BridgeLamp> lamps = ReadBridgeLamps(ReadHueJSON(answer));
    // An empty lamp list is recorded as state "-1", any other as "1".
    UnitNode.SetAttribute("state", lamps.empty() ? "-1" : "1");
    UnitNode.SetAttribute("lights", std::to_string(lamps.size()));
    for (std::size_t i = 0; i < lamps.size(); ++i) {
      // Lamps are matched by position and existing elements are left alone. With 3 elements and 5
      // listed lamps, i = 3 and i = 4 append lamps 4 and 5, the element count growing with each.
      // With 2 listed lamps nothing is appended or removed.
      if (i >= UnitNode.ElementCount()) AppendHueLamp(UnitNode, i + 1, lamps[i], LampIdPlace::Last);
    }
    // The new lines go after whatever text the label already shows, and they cover all lamp
    // elements, not just the appended ones.
    std::string lines = BridgeStatus.Text();
    std::size_t number = 0;
    for (const xml::Node& lamp : UnitNode.ElementChildren())
      lines += HueLampLine(++number, lamp.Text());
    BridgeStatus.SetText(std::move(lines));
    SaveLumivantaLightXML(Module());
  } catch (const std::exception&) {
    // An answer of the wrong form ends the pairing; what it changed stays unsaved.
  }
}

}  // namespace admin
