// A light unit's panel under test: a store whose registry holds one unit (four channels shown, the
// second a normally-closed relay and the third a normally-open one, with inputs), two light
// settings with copies of it, the unit view installed, and the simulated unit on the test LAN.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/light_peers.h"
#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_units.h"
#include "admin/view_fixture.h"
#include "core/xml_helper.h"
#include "support/lan.h"
#include "units/unit_command_packet.h"

namespace admintest {

using admin::LightUnit;

inline constexpr char kMac[] = "00:11:22:33:44:01";

// Twelve channel elements; ch2 is a normally-closed relay, ch3 a normally-open one.
inline std::string Channels() {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    const std::string ch = "ch" + std::to_string(n);
    xml += "<" + ch + " state=\"1\" value=\"125\" dimspeed=\"5\" color=\"" +
           (n == 2   ? "NC"
            : n == 3 ? "NO"
                     : "w") +
           "\" watt=\"12\">Channel " + std::to_string(n) + "</" + ch + ">";
  }
  return xml;
}

// Inputs 1 to `count`; input N has function N, contact type 0 and event broadcast 0.
inline std::string Inputs(int count) {
  std::string xml;
  for (int n = 1; n <= count; ++n) {
    const std::string btn = "btn" + std::to_string(n);
    xml += "<" + btn + " btnID=\"" + std::to_string(n) + "\" delay=\"" + std::to_string(n) +
           "\" udp=\"0\" nc=\"0\">" + Channels() + "</" + btn + ">";
  }
  return xml;
}

class LightUnitTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    unit_ip = testsupport::LanIps()[0];
    admin::InstallLightUnitViews(services->Views);
    // The unit holds the functions the store holds: its answers change nothing.
    Sim({{"functions", {1, 2, 3, 4, 5, 6, 0}}});
  }

  // The registry holds the unit of `type` with `inputs` inputs (and `more_units`, elements as
  // UnitElement makes them); two settings hold copies of the first.
  void UseUnit(const std::string& type, int inputs = 6, const std::string& more_units = "") {
    const std::string copy = std::string("<unit mac=\"") + kMac + "\" name=\"Kitchen\"/>";
    platform::ModuleLock lock;  // the unit socket's handlers may be at the store
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units>" + UnitElement(kMac, "Kitchen", type, unit_ip, inputs) +
        more_units + "</units></myunits><mysettings><setting id=\"L-1\"><units>" + copy +
        "</units></setting><setting id=\"L-2\"><units>" + copy +
        "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>");
  }
  // A registry element of four channels shown and inputs 1 to `inputs`.
  static std::string UnitElement(const std::string& mac, const std::string& name,
                                 const std::string& type, const std::string& ip, int inputs) {
    return "<unit mac=\"" + mac + "\" name=\"" + name + "\" type=\"" + type + "\" ip=\"" + ip +
           "\" port=\"1000\" channels=\"4\">" + Channels() + Inputs(inputs) + "</unit>";
  }
  xml::Node Unit() { return module.LumivantaLightXML.SelectFirst("//myunits/units/unit"); }
  xml::Node Input(int n) {
    return XMLHelper::FindNodeNameInXMLNode(Unit(), "btn" + std::to_string(n));
  }

  // Opens the unit as its menu row does; the panel made, or none.
  LightUnit* Open(const std::string& mac = kMac) {
    return InSession([&]() -> LightUnit* {
      CurrentPage().ShowLightUnit(mac);
      return CurrentSession().MyLightUnit ? &*CurrentSession().MyLightUnit : nullptr;
    });
  }
  // Opens the unit and shows its panel as the browser does.
  LightUnit& OpenShown() {
    LightUnit* panel = Open();
    EXPECT_NE(panel, nullptr);
    browser.Event(*panel, "sh");
    return *panel;
  }

  // Waits until the unit has been asked the last question of the chain that opening starts, and
  // forgets what it got so far.
  void SettleChain() {
    EXPECT_TRUE(Sim().Frame(units::UnitCommand::ReadInputEventBroadcast));
    Sim().SettledFrames();
    Sim().Clear();
  }

  std::vector<std::string> Tabs(const LightUnit& panel) {
    std::vector<std::string> tabs;
    for (int i = 0; i < panel.SegmentedControl1.SegmentCount(); ++i)
      tabs.push_back(panel.SegmentedControl1.Caption(i));
    return tabs;
  }
  bool Embedded(const LightUnit& panel) {
    for (const ui::Widget* child : CurrentPage().CC2.Children())
      if (child == &panel) return true;
    return false;
  }

  SimulatedUnit& Sim(nlohmann::json config = nlohmann::json::object()) {
    if (!sim) sim = std::make_unique<SimulatedUnit>(unit_ip, std::move(config));
    return *sim;
  }

  // The panel of a unit of `type` with inputs 1 to 6, shown, with the tab of `input` picked, the
  // frames the unit got until then forgotten.
  LightUnit& OnInput(int input, const std::string& type = "LED5.2") {
    UseUnit(type);
    LightUnit& panel = OpenShown();
    SettleChain();
    browser.ClickSegment(panel.SegmentedControl1, input + 1);
    // The tab reads the unit's stored lights: forget that read only once it has arrived.
    EXPECT_TRUE(Sim().Frame(units::UnitCommand::ReadStoredLights));
    Sim().SettledFrames();
    Sim().Clear();
    return panel;
  }
  std::string Sent(std::uint8_t code) {
    const auto frame = Sim().Frame(code);
    return frame ? frame->data : "";
  }

  RunningUnitSocket socket{module};
  std::string unit_ip;
  std::unique_ptr<SimulatedUnit> sim;
};

// A request without data: 254, the code, zeros, 11, 12, 255.
inline std::string Request(std::uint8_t code) {
  return units::UnitCommandPacket(code).ToByteString();
}

// A frame of `code` whose bytes 2 to 9 are `params`.
inline std::string Frame(std::uint8_t code, const std::vector<int>& params) {
  units::UnitCommandPacket packet(code);
  for (std::size_t i = 0; i < params.size(); ++i)
    packet.SetParam(static_cast<int>(i + 1), static_cast<std::uint8_t>(params[i]));
  return packet.ToByteString();
}

}  // namespace admintest
