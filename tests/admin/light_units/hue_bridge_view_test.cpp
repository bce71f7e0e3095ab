// The unit view of a hue bridge, opened from the bridge's menu row in a real admin session, with a
// simulated bridge (or one scripted with answers no real bridge gives) on the test LAN.
#include "admin/light_units/hue_bridge_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/hue_panels/hue_panels.h"
#include "admin/light_units/light_units.h"
#include "admin/view_fixture.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;

using testsupport::ScriptedHueBridge;
using testsupport::SimulatedHueBridge;

// The registry's bridge "b1" at `ip` with user "user1" and one lamp element (key "2"), another
// bridge whose lamp has the same key, and a setting holding copies of both bridges' lamps: one by
// key, one by the unique id an older store kept.
std::string Store(const std::string& ip) {
  return R"(<LumivantaLight><myunits><units>
<unit mac="b1" id="b1" name="Hue Bridge" type="HUE" ip=")" +
         ip +
         R"(" port="80" usr="user1" state="0" lights="1"><ch1 lampid="2" state="1" value="9" hue="9" sat="9" dimspeed="9">Old hall</ch1></unit>
<unit mac="b2" id="b2" name="Other Bridge" type="hue" ip="10.77.0.99" usr="user2"><ch1 lampid="2">Other hall</ch1></unit>
</units></myunits><mysettings><setting id="L-1" name="Evening"><units>
<unit mac="b1" id="b1" type="hue"><ch1 lampid="10">Old desk</ch1><ch2 lampid="00:17:88:01:00:00:00:04-0b">Old sofa</ch2></unit>
<unit mac="b2" id="b2" type="hue"><ch1 lampid="2">Other hall</ch1></unit>
</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

class HueBridgeViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    admin::InstallLightUnitViews(services->Views);
    ModuleLoop();  // the bridge's answers come there
  }

  void UseBridgeAt(const std::string& ip) {
    module.LumivantaLightXML = xml::Document::Parse(Store(ip));
  }

  // Clicks the bridge's menu row; the messages the answer shows.
  std::vector<std::string> OpenBridge() {
    Session& s = CurrentSession();
    if (!s.ExpandedUnits) PressArrow(s, "Lumivanta Units");
    const nlohmann::json answer = browser.Click(Row(s, "• Hue Bridge").ImageView2);
    std::vector<std::string> messages;
    for (const auto& command : answer["cmds"]) {
      if (command.contains("msg")) messages.push_back(command["msg"]);
    }
    return messages;
  }
  // The same, back at once with the answer to the click held (`held` set) while the view waits.
  ui::HttpResponse SendOpenBridge() {
    Session& s = CurrentSession();
    if (!s.ExpandedUnits) PressArrow(s, "Lumivanta Units");
    const ui::Widget& row = Row(s, "• Hue Bridge").ImageView2;
    browser.Event(row, "md");
    return browser.Send(s, {{"token", s.PageToken()},
                            {"ev", {{"id", row.Id()}, {"type", "mu"}}},
                            {"values", nlohmann::json::object()}});
  }
  admin::HueBridge& Panel() { return *CurrentSession().MyHueBridge; }
  bool Embedded() { return Panel().Parent() == &CurrentPage().CC2; }
  xml::Node Bridge() { return module.LumivantaLightXML.SelectFirst("//myunits/units/unit"); }
  std::vector<std::string> Texts(const std::string& xpath) {
    std::vector<std::string> texts;
    for (const xml::Node& node : module.LumivantaLightXML.Select(xpath))
      texts.push_back(node.Text());
    return texts;
  }
};

TEST_F(HueBridgeViewTest, APairedBridgeNamesItsLampsByKeyAndAppendsTheNewOnes) {
  // Listed in this order, which a reader sorting the keys would change.
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1",
                            {{"2", "Hall", "00:17:88:01:00:00:00:02-0b"},
                             {"10", "", "00:17:88:01:00:00:00:10-0b"},
                             {"4", "Sofa", "00:17:88:01:00:00:00:04-0b"}});
  bridge.AddUser("user1");
  UseBridgeAt(bridge.Ip());

  EXPECT_TRUE(OpenBridge().empty());
  ASSERT_TRUE(CurrentSession().MyHueBridge);
  EXPECT_TRUE(Embedded());
  // It fills the pane and follows it, so that a small window scrolls onto nothing below it.
  EXPECT_EQ(Panel().Height(), CurrentPage().CC2.Height());
  EXPECT_EQ(Panel().Width(), CurrentPage().CC2.Width());
  EXPECT_EQ(Panel().Locks(), ui::Lock::Left | ui::Lock::Top | ui::Lock::Right | ui::Lock::Bottom);
  EXPECT_FALSE(Panel().AuthorizeBtn.Enabled());
  EXPECT_EQ(Panel().bridgeIP.Text(), bridge.Ip());
  EXPECT_EQ(Panel().bridgeID.Text(), "b1");
  EXPECT_EQ(Panel().BridgeStatus.Text(), "1) Hall\n2) \n3) Sofa\n");

  EXPECT_EQ(Bridge().Attribute("state"), "1");
  EXPECT_EQ(Bridge().Attribute("lights"), "3");
  const std::string store = module.LumivantaLightXML.ToString();
  // The stored lamp keeps its values and takes the name; the others are appended by position.
  EXPECT_NE(
      store.find(R"(<ch1 lampid="2" state="1" value="9" hue="9" sat="9" dimspeed="9">Hall</ch1>)"
                 R"(<ch2 lampid="10" state="1" value="128" hue="32768" sat="128" dimspeed="4">)"
                 R"(!Untitled hue bulb</ch2>)"
                 R"(<ch3 lampid="4" state="1" value="128" hue="32768" sat="128" dimspeed="4">)"
                 R"(Sofa</ch3></unit>)"),
      std::string::npos)
      << store;
  // The names reach this bridge's copies, by key or by unique id, and no other bridge's lamps.
  EXPECT_EQ(Texts("//setting/units/unit[@mac='b1']/*"), (std::vector<std::string>{"", "Sofa"}));
  EXPECT_EQ(Texts("//unit[@mac='b2']/ch1"), (std::vector<std::string>{"Other hall", "Other hall"}));
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));

  // Opened again (the copy's lamp now without text): the names again, nothing appended.
  EXPECT_TRUE(OpenBridge().empty());
  EXPECT_TRUE(Embedded());
  EXPECT_EQ(Bridge().ElementCount(), 3u);
  EXPECT_EQ(Panel().BridgeStatus.Text(), "1) Hall\n2) \n3) Sofa\n");
}

TEST_F(HueBridgeViewTest, ABridgeWithoutLampsLeavesTheStoreAlone) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1", {});
  bridge.AddUser("user1");
  UseBridgeAt(bridge.Ip());
  EXPECT_TRUE(OpenBridge().empty());
  EXPECT_TRUE(Embedded());
  EXPECT_EQ(Panel().BridgeStatus.Text(), "");
  // No lamps listed: the bridge element is left as it was.
  EXPECT_EQ(Bridge().Attribute("state"), "0");
  EXPECT_EQ(Bridge().Attribute("lights"), "1");
  EXPECT_EQ(Texts("//myunits/units/unit[@mac='b1']/*"), std::vector<std::string>{"Old hall"});
}

TEST_F(HueBridgeViewTest, TheClickIsAnsweredOnceTheSlowBridgeHasAndOtherSessionsGoOnMeanwhile) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1", {{"2", "Hall", "u2"}});
  bridge.AddUser("user1");
  bridge.SetAnswerDelay(1s);
  UseBridgeAt(bridge.Ip());

  ui::HttpResponse held = SendOpenBridge();
  ASSERT_TRUE(held.held) << "the view's wait for the bridge holds a thread";
  // A second administrator opens the page and the light units' section meanwhile.
  const std::shared_ptr<Session> other = AdminPageTest::Open();
  PressArrow(*other, "Lumivanta Units");
  EXPECT_FALSE(held.held->Take()) << "answered before the bridge";
  EXPECT_FALSE(Embedded());

  const ui::HttpResponse answer = held.held->Await();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(bridge.Requests().size(), 2u);
  EXPECT_TRUE(Embedded());
  EXPECT_EQ(Panel().BridgeStatus.Text(), "1) Hall\n");
  EXPECT_NE(answer.body.find("1) Hall"), std::string::npos) << answer.body;
  EXPECT_EQ(Bridge().Attribute("state"), "1");
}

const char kNoAnswer[] =
    "Error: Could not connect to the hue bridge with ip nr. {ip}.\n"
    "Update the hue bridge status by clicking on the hue bridge again.\n"
    "\n"
    "If this problem presists try the folowing:\n"
    "1) Make sure the hue bridge is properly connected, then try detecting it again manually.\n"
    "2) Try rebooting the hue bridge and then detect it again manually.\n"
    "3) As a last option delete the hue bridge from the list to the left, and detect it again "
    "manually.";
const char kPairing[] =
    "You need to authorize the Lumivanta Control Box to access your Philips hue bridge.\n"
    "\n"
    "Please press the link button on your Philips hue bridge and klick on the \"Authorize\" "
    "button.";

struct AnswerCase {
  const char* what;
  const char* probe;    // the answer to GET /api/user1; nullptr: none at all
  const char* lights;   // the answer to GET /api/user1/lights; nullptr: none at all
  const char* message;  // "" for none; {ip} stands for the bridge's address
  bool embedded;
  bool authorize;
};

TEST_F(HueBridgeViewTest, EachKindOfAnswerGetsItsMessageAndPanel) {
  const AnswerCase cases[] = {
      {"an empty answer", nullptr, nullptr, kNoAnswer, false, false},
      {"an empty array", "[]", "{}", kNoAnswer, false, false},
      {"not JSON", "<html><body>Router</body></html>", "{}", "", false, false},
      {"unpaired, array-wrapped", R"([{"error":{"type":1,"description":"unauthorized user"}}])",
       R"([{"error":{"type":1,"address":"/lights","description":"unauthorized user"}}])", kPairing,
       true, true},
      {"another error", "{}", R"({"error":{"type":101,"description":"link button not pressed"}})",
       "Error: 101, link button not pressed", true, true},
      {"no lamp list", "{}", nullptr, "", true, false},
      {"a lamp that is not an object", "{}", R"({"1":{"name":"A","uniqueid":"u1"},"2":"B"})", "",
       false, false},
      {"a key that is no key", "{}", R"({"1":{"name":"A"},"2' or '1'='1":{"name":"B"}})", "", false,
       false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHueBridge bridge(testsupport::LanIps()[1]);
    if (c.probe) bridge.SetAnswer("GET /api/user1", c.probe);
    if (c.lights) bridge.SetAnswer("GET /api/user1/lights", c.lights);
    UseBridgeAt(bridge.Ip());
    const std::string before = module.LumivantaLightXML.ToString();

    std::string expected = c.message;
    if (const auto at = expected.find("{ip}"); at != std::string::npos)
      expected.replace(at, 4, bridge.Ip());
    EXPECT_EQ(OpenBridge(),
              expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    ASSERT_TRUE(CurrentSession().MyHueBridge);
    EXPECT_EQ(Embedded(), c.embedded);
    EXPECT_EQ(Panel().AuthorizeBtn.Enabled(), c.authorize);
    EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  }
}

TEST_F(HueBridgeViewTest, AnUnreachableBridgeGetsTheNoAnswerMessageAndNoPanel) {
  // Nothing listens on the daemon side's own port 80; the second is not an address to ask.
  for (const std::string& ip : {testsupport::SelfIp(), std::string("10.77.0.3/x#")}) {
    SCOPED_TRACE(ip);
    UseBridgeAt(ip);
    const std::string before = module.LumivantaLightXML.ToString();
    std::string expected = kNoAnswer;
    expected.replace(expected.find("{ip}"), 4, ip);
    EXPECT_EQ(OpenBridge(), std::vector<std::string>{expected});
    EXPECT_FALSE(Embedded());
    EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  }
}

TEST_F(HueBridgeViewTest, ASilentBridgeGetsTheNoAnswerMessageAtTheProbesLimit) {
  SimulatedHueBridge bridge(testsupport::LanIps()[0], "b1", {{"2", "Hall", "u2"}});
  bridge.AddUser("user1");
  bridge.SetAnswerDelay(30s);
  UseBridgeAt(bridge.Ip());
  const std::string before = module.LumivantaLightXML.ToString();

  ui::HttpResponse held = SendOpenBridge();
  ASSERT_TRUE(held.held);
  const nlohmann::json answer = nlohmann::json::parse(held.held->Await().body);
  std::string expected = kNoAnswer;
  expected.replace(expected.find("{ip}"), 4, bridge.Ip());
  EXPECT_EQ(MessageBoxes(answer), std::vector<std::string>{expected});
  EXPECT_EQ(bridge.Requests().size(), 1u);
  EXPECT_FALSE(Embedded());
  EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
}

}  // namespace
}  // namespace admintest
