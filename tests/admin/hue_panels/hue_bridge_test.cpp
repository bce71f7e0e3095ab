// The bridge panel's pairing, pressed in a real admin session against a simulated bridge (or one
// scripted with answers no real bridge gives) on the test LAN.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/hue_panels/hue_panels.h"
#include "admin/view_fixture.h"
#include "platform/ordered_write.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;

using testsupport::ScriptedHueBridge;
using testsupport::SimulatedHueBridge;

class HueBridgePanelTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    ModuleLoop();  // the bridge's answers come there
  }

  // The registry's bridge at `ip`, registered but not paired, with one lamp element already.
  admin::HueBridge& PanelFor(const std::string& ip) {
    module.LumivantaLightXML = xml::Document::Parse(
        R"(<LumivantaLight><myunits><units><unit mac="b1" id="b1" type="hue" ip=")" + ip +
        R"(" port="80" usr="no_user" state="0"><ch1 lampid="9" state="0" value="1" hue="2" sat="3" dimspeed="5">Porch</ch1></unit>)"
        R"(</units></myunits><mysettings/></LumivantaLight>)");
    auto& panel = Embed<admin::HueBridge>();
    InSession([&] {
      panel.UnitNode = Bridge();
      panel.BridgeStatus.SetText("1) Porch\n");
      panel.AuthorizeBtn.SetEnabled(true);
    });
    return panel;
  }
  xml::Node Bridge() { return module.LumivantaLightXML.SelectFirst("//unit"); }

  // Presses "Authorize"; the messages the answer shows.
  std::vector<std::string> Authorize(admin::HueBridge& panel) {
    std::vector<std::string> messages;
    const nlohmann::json answer = browser.Click(panel.AuthorizeBtn);
    for (const auto& command : answer["cmds"]) {
      if (command.contains("msg")) messages.push_back(command["msg"]);
    }
    return messages;
  }
  // Presses "Authorize"; back at once with the answer to the action held (`held` set).
  ui::HttpResponse SendAuthorize(admin::HueBridge& panel) {
    browser.Event(panel.AuthorizeBtn, "md");
    browser.Event(panel.AuthorizeBtn, "mu");
    const Session& s = CurrentSession();
    return browser.Send(s, {{"token", s.PageToken()},
                            {"ev", {{"id", panel.AuthorizeBtn.Id()}, {"type", "ac"}}},
                            {"values", nlohmann::json::object()}});
  }
  // The store as saved; the save happens on the loop, where the bridge's answers come.
  bool Saved() {
    platform::WaitForOrderedWrites();
    return std::filesystem::exists(module.LumivantaLightXMLFile);
  }
  void ForgetSave() { std::filesystem::remove(module.LumivantaLightXMLFile); }
};

TEST_F(HueBridgePanelTest, LaysOutTheBridgeWithAuthorizeDisabled) {
  auto& panel = Embed<admin::HueBridge>();
  EXPECT_FALSE(panel.AuthorizeBtn.Enabled());
  EXPECT_EQ(panel.AuthorizeBtn.Caption(), "Authorize");
  EXPECT_EQ(panel.BridgeStatus.Text(), "");
  EXPECT_EQ(panel.bridgeIP.Text(), "Unknown");
  EXPECT_EQ(panel.bridgeID.Text(), "Unknown...");
  EXPECT_EQ(panel.BridgeStatus.Top(), 126);
  EXPECT_EQ(panel.Label3.Top(), 122);
}

TEST_F(HueBridgePanelTest, PairingStoresTheUserAndAppendsTheLampsByKey) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1",
                            {{"1", "Hall", "u1"}, {"3", "Desk", "u3"}, {"4", "", "u4"}});
  bridge.SetLinkButton(true);
  auto& panel = PanelFor(bridge.Ip());

  EXPECT_TRUE(Authorize(panel).empty());
  const std::string user = Bridge().Attribute("usr");
  EXPECT_NE(user, "no_user");
  EXPECT_EQ(Bridge().Attribute("state"), "1");
  EXPECT_EQ(Bridge().Attribute("lights"), "3");
  // The first position is taken by the stored lamp, which is left as it is.
  ASSERT_TRUE(Saved());
  const std::string saved = ReadFile(module.LumivantaLightXMLFile);
  EXPECT_NE(
      saved.find(
          R"(<ch1 lampid="9" state="0" value="1" hue="2" sat="3" dimspeed="5">Porch</ch1>)"
          R"(<ch2 state="1" value="128" hue="32768" sat="128" dimspeed="4" lampid="3">Desk</ch2>)"
          R"(<ch3 state="1" value="128" hue="32768" sat="128" dimspeed="4" lampid="4">)"
          R"(!Untitled hue bulb</ch3></unit>)"),
      std::string::npos)
      << saved;
  EXPECT_NE(saved.find("usr=\"" + user + "\""), std::string::npos);
  EXPECT_EQ(panel.BridgeStatus.Text(), "1) Porch\n1) Porch\n2) Desk\n3) !Untitled hue bulb\n");

  const auto requests = bridge.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/no_user");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /api/");
  EXPECT_EQ(requests[1].body, R"({"devicetype":"Lumivanta"})");
  EXPECT_EQ(requests[1].content_type, "application/json; charset=utf-8");
  EXPECT_EQ(requests[2].method + " " + requests[2].path, "GET /api/" + user + "/lights");

  // Paired: a second press only asks, and changes and saves nothing.
  ForgetSave();
  EXPECT_TRUE(Authorize(panel).empty());
  EXPECT_EQ(bridge.Requests().size(), 4u);
  EXPECT_FALSE(Saved());
  EXPECT_EQ(Bridge().ElementCount(), 3u);
}

TEST_F(HueBridgePanelTest, ARefusedPairingShowsTheBridgesReasonAndSavesNothingNew) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1", {{"1", "Hall", "u1"}});
  auto& panel = PanelFor(bridge.Ip());
  EXPECT_EQ(Authorize(panel), std::vector<std::string>{"link button not pressed"});
  EXPECT_TRUE(Saved());
  EXPECT_EQ(Bridge().Attribute("usr"), "no_user");
  EXPECT_EQ(Bridge().ElementCount(), 1u);
  EXPECT_EQ(panel.BridgeStatus.Text(), "1) Porch\n");
}

TEST_F(HueBridgePanelTest, ThePressIsAnsweredOnceTheSlowBridgeHasPairedAndOtherSessionsGoOn) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1",
                            {{"1", "Hall", "u1"}, {"3", "Desk", "u3"}});
  bridge.SetLinkButton(true);
  bridge.SetAnswerDelay(500ms);
  auto& panel = PanelFor(bridge.Ip());

  ui::HttpResponse held = SendAuthorize(panel);
  ASSERT_TRUE(held.held) << "the pairing holds a thread";
  // A second administrator opens the page and the light units' section meanwhile.
  const std::shared_ptr<Session> other = AdminPageTest::Open();
  PressArrow(*other, "Lumivanta Units");
  EXPECT_FALSE(held.held->Take()) << "answered before the bridge";

  const ui::HttpResponse answer = held.held->Await();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(bridge.Requests().size(), 3u);
  EXPECT_EQ(panel.BridgeStatus.Text(), "1) Porch\n1) Porch\n2) Desk\n");
  EXPECT_NE(answer.body.find("2) Desk"), std::string::npos) << answer.body;
  EXPECT_TRUE(Saved());
  EXPECT_EQ(Bridge().Attribute("lights"), "2");
}

TEST_F(HueBridgePanelTest, AnUnreachableBridgeMakesThePressDoNothing) {
  auto& panel = PanelFor(testsupport::SelfIp());
  EXPECT_TRUE(Authorize(panel).empty());
  EXPECT_FALSE(Saved());
  EXPECT_EQ(Bridge().Attribute("usr"), "no_user");
}

struct PairingCase {
  const char* what;
  const char* pairing;  // the answer to POST /api/
  const char* lights;   // the answer to GET /api/abc1/lights; nullptr: none
  // What the bridge element holds afterwards, and whether the store was saved.
  const char* usr;
  const char* state;
  const char* lights_attribute;
  bool saved;
};

// Stands for an answer that never ends.
constexpr char kEndless[] = "(endless)";

TEST_F(HueBridgePanelTest, OddAnswersToThePairing) {
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::string nested_past_cap(4 * 1024 * 1024, '[');
  const PairingCase cases[] = {
      {"granted, then no lamp list", R"([{"success":{"username":"abc1"}}])", nullptr, "abc1", "-1",
       "0", true},
      {"neither success nor error", R"({"other":1})", nullptr, "no_user", "0", "", true},
      {"a user name that is no path segment", R"({"success":{"username":"../x"}})", nullptr,
       "no_user", "0", "", false},
      {"a lamp list that is not JSON", R"({"success":{"username":"abc1"}})", "<html>", "abc1", "0",
       "", false},
      // A hostile bridge: what is past the caps is taken as no answer or as no JSON.
      {"a lamp list that never ends", R"({"success":{"username":"abc1"}})", kEndless, "abc1", "-1",
       "0", true},
      {"a lamp list past the size cap", R"({"success":{"username":"abc1"}})",
       nested_past_cap.c_str(), "abc1", "-1", "0", true},
      {"a lamp list nested too deep", R"({"success":{"username":"abc1"}})", nested.c_str(), "abc1",
       "0", "", false},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHueBridge bridge(testsupport::LanIps()[1]);
    bridge.SetAnswer("GET /api/no_user",
                     R"([{"error":{"type":1,"description":"unauthorized user"}}])");
    bridge.SetAnswer("POST /api/", c.pairing);
    if (c.lights == kEndless) {
      bridge.SetEndlessAnswer("GET /api/abc1/lights");
    } else if (c.lights) {
      bridge.SetAnswer("GET /api/abc1/lights", c.lights);
    }
    auto& panel = PanelFor(bridge.Ip());
    ForgetSave();
    EXPECT_TRUE(Authorize(panel).empty());
    EXPECT_EQ(Bridge().Attribute("usr"), c.usr);
    EXPECT_EQ(Bridge().Attribute("state"), c.state);
    EXPECT_EQ(Bridge().Attribute("lights"), c.lights_attribute);
    EXPECT_EQ(Bridge().ElementCount(), 1u);
    EXPECT_EQ(Saved(), c.saved);
  }
}

}  // namespace
}  // namespace admintest
