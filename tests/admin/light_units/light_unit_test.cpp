// The unit view and the light-unit panel in a real admin session: opened as the menu opens it,
// shown and driven as the browser drives it, with a simulated unit on the test LAN.
#include <gtest/gtest.h>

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
namespace {

using admin::LightUnit;
using units::UnitCommand::ReadInputFunctions;

constexpr char kMac[] = "00:11:22:33:44:01";

// Twelve channel elements; ch2 is a normally-closed relay.
std::string Channels() {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    const std::string ch = "ch" + std::to_string(n);
    xml += "<" + ch + " state=\"1\" value=\"125\" dimspeed=\"5\" color=\"" + (n == 2 ? "NC" : "w") +
           "\" watt=\"12\">Channel " + std::to_string(n) + "</" + ch + ">";
  }
  return xml;
}

// Inputs 1 to `count`; input N has function N, contact type 0 and event broadcast 0.
std::string Inputs(int count) {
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

  // The registry holds the unit of `type` with `inputs` inputs; two settings hold copies.
  void UseUnit(const std::string& type, int inputs = 6) {
    const std::string copy = std::string("<unit mac=\"") + kMac + "\" name=\"Kitchen\"/>";
    module.LumivantaLightXML = xml::Document::Parse(
        std::string("<LumivantaLight><myunits><units><unit mac=\"") + kMac +
        "\" name=\"Kitchen\" type=\"" + type + "\" ip=\"" + unit_ip +
        "\" port=\"1000\" channels=\"4\">" + Channels() + Inputs(inputs) +
        "</unit></units></myunits><mysettings><setting id=\"L-1\"><units>" + copy +
        "</units></setting><setting id=\"L-2\"><units>" + copy +
        "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>");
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

  RunningUnitSocket socket{module};
  std::string unit_ip;
  std::unique_ptr<SimulatedUnit> sim;
};

// A request without data: 254, the code, zeros, 11, 12, 255.
std::string Request(std::uint8_t code) {
  return units::UnitCommandPacket(code).ToByteString();
}

TEST(UnitVersions, FirmwareVersionReadsTheLastThreeCharacters) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"LED5.1", 51}, {"PoE1.0", 10}, {"LED10.1", 1}, {"CCD3.2", 32},
      {"", 0},        {"LEDx.y", 0},  {"5.1", 51},    {"A1", 0}};
  for (const auto& [type, version] : cases)
    EXPECT_EQ(admin::FirmwareVersion(type), version) << type;
}

TEST(UnitVersions, TabVersionJoinsTheFirstTwoPieces) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"LED5.1", 51},     {"PoE1.0", 10},        {"LED10.1", 101},
      {"LED5.1.7", 51},   {"CCD3.2", 32},        {"LED5", std::nullopt},
      {"", std::nullopt}, {"LED", std::nullopt}, {"LEDx.1", 0}};
  for (const auto& [type, version] : cases) EXPECT_EQ(admin::TabVersion(type), version) << type;
}

TEST_F(LightUnitTest, TheTypeGivesTheTabsAndTheUnitIsAskedForItsInputs) {
  const std::vector<std::string> eight = {"Status",  "Default", "Input 1", "Input 2",
                                          "Input 3", "Input 4", "Input 5", "Input 6"};
  std::vector<std::string> nine = eight;
  nine.push_back("V-IP 7");
  struct Case {
    std::string type;
    std::vector<std::string> tabs;
  };
  const std::vector<Case> cases = {{"LED5.1", {"Status", "Default"}},
                                   {"PoE1.0", eight},
                                   {"CCD3.1", eight},
                                   {"CCD3.2", nine},
                                   {"LED10.1", nine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    UseUnit(c.type);
    Sim().Clear();
    LightUnit* panel = Open();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(Tabs(*panel), c.tabs);
    EXPECT_TRUE(Embedded(*panel));
    EXPECT_EQ(panel->Width(), CurrentPage().CC2.Width());
    EXPECT_EQ(panel->Height(), 627);
    EXPECT_EQ(panel->ID.Text(), kMac);
    EXPECT_EQ(panel->UnitName.Text(), "Kitchen");
    EXPECT_EQ(panel->UnitNode, Unit());
    const auto asked = Sim().Frame(ReadInputFunctions);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->data, Request(ReadInputFunctions));
  }
}

TEST_F(LightUnitTest, AUnitWithoutAReadableVersionOrAnUnknownMacShowsNothing) {
  for (const std::string type : {"LED5", ""}) {
    SCOPED_TRACE(type);
    UseUnit(type);
    Sim().Clear();
    LightUnit* panel = Open();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(Embedded(*panel));
    EXPECT_TRUE(Sim().SettledFrames().empty());
  }
  UseUnit("LED5.1");
  Sim().Clear();
  for (const std::string mac : {"00:11:22:33:44:99", "00:11:22:33:44:0"}) {
    EXPECT_EQ(Open(mac), nullptr) << mac;
  }
  EXPECT_TRUE(CurrentPage().CC2.Children().empty());
  EXPECT_TRUE(Sim().SettledFrames().empty());
}

TEST_F(LightUnitTest, AHueBridgeOfAnyCaseGetsNoLightUnitPanel) {
  UseUnit("HUE");
  EXPECT_EQ(Open(), nullptr);
}

TEST_F(LightUnitTest, OpeningAgainClosesTheFirstPanel) {
  UseUnit("CCD3.2");
  const auto opened = [&] {
    Open();
    return InSession([&] { return CurrentSession().MyLightUnit.Held(); });
  };
  const std::shared_ptr<LightUnit> first = opened();
  const std::shared_ptr<LightUnit> second = opened();
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(Embedded(*second));
}

TEST_F(LightUnitTest, ShownMarksStatusWithoutContentAndTheWheelTurns) {
  UseUnit("CCD3.2");
  LightUnit& panel = OpenShown();
  EXPECT_TRUE(panel.SegmentedControl1.Selected(0));
  EXPECT_TRUE(panel.ProgressWheel1.Visible());
  EXPECT_FALSE(panel.MyLightUnitStatus);
  EXPECT_FALSE(panel.MyLightUnitControl);
  EXPECT_EQ(panel.SelectedSegment, 0);
}

TEST_F(LightUnitTest, RenameWritesEveryElementOfTheUnitSavesAndRebuildsTheMenu) {
  UseUnit("CCD3.2");
  InSession([&] { CurrentSession().ExpandedUnits = true; });
  struct Case {
    std::string typed, stored;
  };
  for (const Case& c : std::vector<Case>{{"", "Untitled"}, {"  Hall ", "  Hall "}}) {
    SCOPED_TRACE(c.typed);
    LightUnit& panel = OpenShown();
    browser.Click(panel.ImageView1);
    ASSERT_TRUE(panel.editFld.Visible());
    EXPECT_EQ(panel.editFld.Text(), "Kitchen");
    browser.Type(panel.editFld, c.typed);
    browser.PressReturn(panel.editFld);
    EXPECT_FALSE(panel.editFld.Visible());
    EXPECT_EQ(panel.UnitName.Text(), c.stored);
    const auto named = module.LumivantaLightXML.Select("//unit[@name=$n]", {{"n", c.stored}});
    EXPECT_EQ(named.size(), 3u);
    EXPECT_NE(LightsFile().find("name=\"" + c.stored + "\""), std::string::npos);
    const auto menu = MenuTexts(CurrentSession());
    EXPECT_NE(std::find(menu.begin(), menu.end(), "• " + c.stored), menu.end());
    Unit().SetAttribute("name", "Kitchen");
  }
}

TEST_F(LightUnitTest, ThePencilCommitsWhileEditingAndOtherKeysDoNot) {
  UseUnit("CCD3.2");
  LightUnit& panel = OpenShown();
  browser.Click(panel.ImageView1);
  browser.Type(panel.editFld, "Hall");
  browser.Event(panel.editFld, "key", {{"key", 65}});
  EXPECT_TRUE(panel.editFld.Visible());
  EXPECT_EQ(Unit().Attribute("name"), "Kitchen");
  browser.Click(panel.ImageView1);
  EXPECT_FALSE(panel.editFld.Visible());
  EXPECT_EQ(Unit().Attribute("name"), "Hall");
}

// --- input settings ---

TEST(InputFunctions, TheRowsAndCodesFollowTheFirmware) {
  const auto full = admin::InputFunctionRows(51);
  ASSERT_EQ(full.size(), 252u);
  EXPECT_EQ(full[0], "On/off, push to dim (default)");
  EXPECT_EQ(full[1], "Momentarily on, while active");
  const std::vector<std::pair<int, std::string>> texts = {
      {1, "Auto default after 10 seconds"},
      {2, "Auto default after 20 seconds"},
      {6, "Auto default after 1 minute"},
      {7, "Auto default after 1 minute, 10 sec."},
      {12, "Auto default after 2 minutes"},
      {13, "Auto default after 2 minutes, 10 sec."},
      {250, "Auto default after 41 minutes, 40 sec."}};
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(full[admin::InputFunctionRow(51, code)], text) << code;
    EXPECT_EQ(admin::InputFunctionCode(51, admin::InputFunctionRow(51, code)), code);
  }
  EXPECT_EQ(admin::InputFunctionRow(51, 251), 1);
  EXPECT_EQ(admin::InputFunctionCode(51, 1), 251);

  const auto minutes = admin::InputFunctionRows(25);
  ASSERT_EQ(minutes.size(), 251u);
  EXPECT_EQ(minutes[1], "Auto off after 1 minute");
  EXPECT_EQ(minutes[7], "Auto off after 7 minutes");
  EXPECT_EQ(admin::InputFunctionCode(25, 7), 7);
  EXPECT_EQ(admin::InputFunctionRow(29, 5), 5);
  for (const std::int64_t single : {30, 20, 10})
    EXPECT_EQ(admin::InputFunctionRows(single), std::vector<std::string>{"On/off, push to dim"});
  EXPECT_EQ(admin::InputFunctionRows(21).size(), 251u);
}

TEST_F(LightUnitTest, ShownFitsTheInputControlsToTheFirmwareWithoutStoringOrSending) {
  struct Case {
    std::string type;
    int rows;
    bool function_enabled, contact_and_broadcast_enabled;
  };
  const std::vector<Case> cases = {{"CCD3.1", 252, true, false},
                                   {"CCD3.2", 252, true, true},
                                   {"CCD3.0", 1, false, false},
                                   {"CCD2.5", 251, true, false},
                                   {"LED2.0", 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    UseUnit(c.type);
    LightUnit& panel = OpenShown();
    SettleChain();
    EXPECT_EQ(panel.DelayPopupMenu.RowCount(), c.rows);
    EXPECT_EQ(panel.DelayPopupMenu.ListIndex(), 0);
    EXPECT_EQ(panel.DelayPopupMenu.Enabled(), c.function_enabled);
    EXPECT_EQ(panel.UDPCheckBox.Enabled(), c.contact_and_broadcast_enabled);
    EXPECT_EQ(panel.NONCPopup.Enabled(), c.contact_and_broadcast_enabled);
    EXPECT_EQ(InSession([&] { return CurrentSession().MouseIsDown; }), 0);
    EXPECT_TRUE(Sim().SettledFrames().empty());
    EXPECT_EQ(LightsFile(), "");
  }
}

class InputSettingsTest : public LightUnitTest {
 protected:
  // The panel of a unit with inputs 1 to 6, shown, with the tab of `input` picked.
  LightUnit& OnInput(int input, const std::string& type = "LED5.2") {
    UseUnit(type);
    LightUnit& panel = OpenShown();
    SettleChain();
    browser.ClickSegment(panel.SegmentedControl1, input + 1);
    Sim().Clear();
    return panel;
  }
  std::string Sent(std::uint8_t code) {
    const auto frame = Sim().Frame(code);
    return frame ? frame->data : "";
  }
};

// A frame of `code` whose bytes 2 to 9 are `params`.
std::string Frame(std::uint8_t code, const std::vector<int>& params) {
  units::UnitCommandPacket packet(code);
  for (std::size_t i = 0; i < params.size(); ++i)
    packet.SetParam(static_cast<int>(i + 1), static_cast<std::uint8_t>(params[i]));
  return packet.ToByteString();
}

TEST_F(InputSettingsTest, AnInputTabShowsItsSettingsWithoutStoringOrSendingThem) {
  UseUnit("LED5.2");
  LightUnit& panel = OpenShown();
  SettleChain();
  Input(3).SetAttribute("udp", "1");
  Input(3).SetAttribute("nc", "1");
  Input(3).SetAttribute("delay", "251");
  browser.ClickSegment(panel.SegmentedControl1, 4);
  EXPECT_EQ(panel.SelectedSegment, 4);
  EXPECT_TRUE(panel.DelayPopupMenu.Visible());
  EXPECT_TRUE(panel.DelayLabel.Visible());
  EXPECT_EQ(panel.DelayPopupMenu.ListIndex(), 1);
  EXPECT_TRUE(panel.UDPCheckBox.Visible());
  EXPECT_TRUE(panel.UDPCheckBox.Value());
  EXPECT_TRUE(panel.NONCPopup.Visible());
  EXPECT_EQ(panel.NONCPopup.ListIndex(), 1);
  EXPECT_EQ(InSession([&] { return CurrentSession().MouseIsDown; }), 0);
  const auto frames = Sim().SettledFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data[1], char(units::UnitCommand::ReadStoredLights));

  browser.ClickSegment(panel.SegmentedControl1, 0);
  EXPECT_FALSE(panel.DelayPopupMenu.Visible());
  EXPECT_FALSE(panel.UDPCheckBox.Visible());
  EXPECT_FALSE(panel.NONCPopup.Visible());
}

TEST_F(InputSettingsTest, EachChangeIsStoredSavedAndSentForAllInputs) {
  LightUnit& panel = OnInput(3);
  browser.Select(panel.DelayPopupMenu, 1);
  EXPECT_EQ(Input(3).Attribute("delay"), "251");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputFunctions),
            Frame(units::UnitCommand::SetInputFunctions, {1, 2, 251, 4, 5, 6, 0}));
  EXPECT_NE(LightsFile().find("delay=\"251\""), std::string::npos);

  browser.Select(panel.DelayPopupMenu, 251);
  EXPECT_EQ(Input(3).Attribute("delay"), "250");

  browser.Select(panel.NONCPopup, 1);
  EXPECT_EQ(Input(3).Attribute("nc"), "1");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputContactTypes),
            Frame(units::UnitCommand::SetInputContactTypes, {0, 0, 1, 0, 0, 0, 0}));

  browser.Check(panel.UDPCheckBox, true);
  EXPECT_EQ(Input(3).Attribute("udp"), "1");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputEventBroadcast),
            Frame(units::UnitCommand::SetInputEventBroadcast, {0, 0, 1, 0, 0, 0, 1, 1}));
  Sim().Clear();
  browser.Check(panel.UDPCheckBox, false);
  EXPECT_EQ(Input(3).Attribute("udp"), "0");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputEventBroadcast),
            Frame(units::UnitCommand::SetInputEventBroadcast, {0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(InputSettingsTest, MinuteFirmwareStoresTheRowAsTheCode) {
  LightUnit& panel = OnInput(2, "CCD2.5");
  browser.Select(panel.DelayPopupMenu, 7);
  EXPECT_EQ(Input(2).Attribute("delay"), "7");
}

TEST_F(InputSettingsTest, AMissingInputElementStillSendsPopupsButNotTheCheckBox) {
  LightUnit& panel = OnInput(1);
  InSession([&] { Input(1).Remove(); });
  browser.Check(panel.UDPCheckBox, !panel.UDPCheckBox.Value());
  EXPECT_TRUE(Sim().SettledFrames().empty());
  browser.Select(panel.NONCPopup, 1);
  EXPECT_EQ(Sent(units::UnitCommand::SetInputContactTypes),
            Frame(units::UnitCommand::SetInputContactTypes, {0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace admintest
