// The hue lamp editor inside a light setting, in a real admin session: filled as the light-setting
// editor fills it, then driven as the browser drives it, with a simulated hue bridge on the test
// LAN receiving the live lamp states.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/hue_panels/hue_panels.h"
#include "admin/light_peers.h"
#include "admin/view_fixture.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using admin::hueBulbControl;

// Drives one lamp editor against a store held in memory and reads the results from two places: the
// lamp element's attributes and the request log of the simulated bridge. UseLamps has to run
// before Editor, because the editor is filled from a node of that store. Colour moves travel
// through hue_calls to the bridge, while the editor's two callbacks land in save_on_close and in
// TitleID's fixed answer. The view that would reopen the setting is replaced by a recorder, so a
// removal leaves its id in `reopened` instead of building a new view.
class HueBulbControlTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    bridge_ip = bridge.Ip();
    bridge.AddUser("user1");
    services->Views.Install(
        admin::PageView::ShowLightSetting,
        [this](admin::LumivantaAdminPage&, const std::string& id) { reopened.push_back(id); });
  }
  // The setting "L-1" holds a copy of the bridge with `lamps` (lamp elements).
  void UseLamps(const std::string& lamps) {
    // The copy's id "b1" is also the id Editor passes to Fill, and "user1" is the user SetUp adds
    // to the bridge. `lamps` goes in verbatim, so whitespace around an element stays part of the
    // document.
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units/></myunits><mysettings><setting id=\"L-1\"><units>"
        "<unit mac=\"b1\" id=\"b1\" ip=\"" +
        bridge_ip + "\" port=\"80\" type=\"hue\" usr=\"user1\">" + lamps +
        "</unit></units></setting></mysettings><myschedules/><myzones/><myscenarios/>"
        "</LumivantaLight>");
  }
  xml::Node Lamp(int n) {
    // `n` is the position among the lamp elements, not the number in the element name: Lamp(1)
    // finds a lone ch12. The lookup runs on each call, so it sees the store as it is now, even
    // after UseLamps replaced it.
    return module.LumivantaLightXML.SelectFirst("//setting/units/unit").ElementAt(n - 1);
  }

  // An editor of lamp `n`, made, handed the title bar, filled and armed as the light-setting
  // editor does.
  hueBulbControl& Editor(int n = 1, bool armed = true) {
    auto& editor = Embed<hueBulbControl>();
    // The callbacks are set before Fill, and doneSetup only after it, so the slider values set
    // while filling meet an unarmed editor.
    InSession([&] {
      editor.SetSaveOnClose = [this] { save_on_close = true; };
      editor.TitleID = [] { return std::string("L-1"); };
      editor.Fill(Lamp(n), "b1");
      editor.doneSetup = armed;
    });
    return editor;
  }

  // `count` is cumulative, since the whole log is returned from the first request on. A timeout
  // returns whatever has arrived, so callers assert the size before indexing.
  std::vector<testsupport::RecordedHttpRequest> Puts(std::size_t count) {
    bridge.WaitForRequests([&](const auto& all) { return all.size() >= count; }, 2s);
    return bridge.Requests();
  }

  std::string bridge_ip;
  // Declared before hue_calls and so destroyed after it: the destructor of hue_calls stops the
  // loop, and a send still running there keeps its bridge until then.
  testsupport::SimulatedHueBridge bridge{testsupport::LanIps().at(0), "b1", {}};
  WiredHueCalls hue_calls;
  bool save_on_close = false;
  std::vector<std::string> reopened;
};

TEST_F(HueBulbControlTest, FillingShowsTheLampWithoutWritingOrSending) {
  struct Case {
    std::string state;
    bool on;
  };
  // Only a state above zero counts as on: "2" does, while an empty or negative one shows as off.
  for (const Case& c :
       {Case{"1", true}, Case{"2", true}, Case{"0", false}, Case{"", false}, Case{"-1", false}}) {
    // Element number, position and lampid all differ here (12, 1 and 5), so the index shown below
    // can only come from the element name. The speed 7.9 loses its fraction and shows as 7.
    UseLamps("<ch12 state=\"" + c.state +
             "\" hue=\"0\" sat=\"255\" value=\"255\" dimspeed=\"7.9\" lampid=\"5\">Desk</ch12>");
    const std::string before = module.LumivantaLightXML.ToString();
    hueBulbControl& editor = Editor(1, false);
    EXPECT_EQ(editor.Checkbox1.Value(), c.on) << c.state;
    EXPECT_EQ(editor.Checkbox1.Caption(), c.on ? "Enabled" : "Disabled") << c.state;
    for (const ui::Slider* slider :
         {&editor.Slider1, &editor.Slider2, &editor.Slider3, &editor.Slider4})
      EXPECT_EQ(slider->Enabled(), c.on) << c.state;
    // Pure red; a component of 0 keeps its slider and text as made.
    EXPECT_EQ(editor.Slider1.Value(), 255);
    EXPECT_EQ(editor.Slider2.Value(), 0);
    EXPECT_EQ(editor.ChannelSliderValR.Text(), "100.0%");
    // The text "0%" is the one the control was made with; a slider moved to 0 formats it as ".0%"
    // instead.
    EXPECT_EQ(editor.ChannelSliderValG.Text(), "0%");
    EXPECT_EQ(editor.Slider4.Value(), 7);
    EXPECT_EQ(editor.LampIndex.Text(), "12");
    EXPECT_EQ(editor.ID.Text(), "b1");
    EXPECT_EQ(editor.BulbName.Text(), "Desk");
    EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  }
  // The flag is never reset between cases, so one check covers all five fillings.
  EXPECT_FALSE(save_on_close);
  // Nothing can be waited for when no request is expected, so the test allows time for a stray one
  // to arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bridge.Requests().empty());
}

TEST_F(HueBulbControlTest, ATransitionAboveTheRangeShowsAtItsEnd) {
  // Saturation 0 makes all three components equal to the value, 255. The speed of 25 is held to
  // the slider's end, 10.
  UseLamps(R"(<ch1 state="1" hue="0" sat="0" value="255" dimspeed="25">Hall</ch1>)");
  hueBulbControl& editor = Editor();
  EXPECT_EQ(editor.Slider4.Value(), 10);
  // White.
  EXPECT_EQ(editor.Slider3.Value(), 255);
  EXPECT_EQ(editor.ChannelSliderValB.Text(), "100.0%");
}

TEST_F(HueBulbControlTest, MovingAColourWritesAllThreeValuesAndSendsTheLamp) {
  UseLamps(R"(<ch1 state="1" hue="0" sat="255" value="255" dimspeed="4" lampid="1">Hall</ch1>)");
  hueBulbControl& editor = Editor();

  // 128 of 255 is 50.196 percent, shown as 50.2%. For the hue, 128/255 of a sixth of a turn is
  // 0.08366, and times 65535 that gives 5482.67, stored without its fraction.
  browser.Slide(editor.Slider2, 128);
  EXPECT_EQ(editor.ChannelSliderValG.Text(), "50.2%");
  // Red 255, green 128, blue 0: hue a twelfth of a turn short of a sixth, full saturation.
  EXPECT_EQ(Lamp(1).Attribute("hue"), "5482");
  EXPECT_EQ(Lamp(1).Attribute("sat"), "255");
  EXPECT_EQ(Lamp(1).Attribute("value"), "255");
  EXPECT_TRUE(save_on_close);
  const auto puts = Puts(1);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].path, "/api/user1/lights/1/state");
  // The transition time is the lamp's stored dimspeed, passed on unscaled.
  EXPECT_EQ(puts[0].body,
            R"({"on": true, "hue": 5482, "sat": 255, "bri": 255, "transitiontime": 4})");

  // All three at 0: the lamp goes off.
  browser.Slide(editor.Slider1, 0);
  // Blue is 0 already, so this second move is the one that turns the lamp off; the first still
  // leaves green at 128.
  browser.Slide(editor.Slider2, 0);
  EXPECT_EQ(editor.ChannelSliderValR.Text(), ".0%");
  EXPECT_EQ(Lamp(1).Attribute("value"), "0");
  // One request from the first move and one from each of the last two, so the off state is the
  // third in the log. It carries neither colour nor brightness.
  const auto all = Puts(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].body, R"({"on": false, "transitiontime": 4})");
}

TEST_F(HueBulbControlTest, TheCheckBoxAndTheSpeedAreStoredAndNotSent) {
  UseLamps(R"(<ch1 state="0" hue="0" sat="0" value="0" dimspeed="4">Hall</ch1>)");
  hueBulbControl& editor = Editor();

  browser.Check(editor.Checkbox1, true);
  EXPECT_EQ(Lamp(1).Attribute("state"), "1");
  EXPECT_EQ(editor.Checkbox1.Caption(), "Enabled");
  EXPECT_TRUE(editor.Slider4.Enabled());
  EXPECT_TRUE(save_on_close);
  browser.Slide(editor.Slider4, 9);
  EXPECT_EQ(Lamp(1).Attribute("dimspeed"), "9");
  browser.Check(editor.Checkbox1, false);
  EXPECT_EQ(Lamp(1).Attribute("state"), "0");
  EXPECT_FALSE(editor.Slider1.Enabled());
  // Both settings wait for the save on close, so the bridge's log must still be empty after time
  // for a late request.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bridge.Requests().empty());
}

TEST_F(HueBulbControlTest, RemovingALampKeepsTheOthersAndTheLastTakesTheBridge) {
  UseLamps(R"(<ch1 state="1">Hall</ch1><ch2 state="1">Desk</ch2><ch3 state="1">Sofa</ch3>)");
  hueBulbControl& middle = Editor(2);
  auto& page = CurrentPage();
  // The press only raises the progress wheel; the removal happens on the release.
  browser.Event(middle.RemoveUnit, "md");
  EXPECT_TRUE(page.ProgressWheelWin.Visible());
  browser.Event(middle.RemoveUnit, "mu");
  const xml::Node copy = module.LumivantaLightXML.SelectFirst("//setting/units/unit");
  ASSERT_EQ(copy.ElementCount(), 2u);
  EXPECT_EQ(copy.ElementAt(0).Name(), "ch1");
  // The lamps left keep their element names: ch3 is not renumbered to fill the gap.
  EXPECT_EQ(copy.ElementAt(1).Name(), "ch3");
  EXPECT_TRUE(save_on_close);
  EXPECT_EQ(reopened, std::vector<std::string>{"L-1"});

  UseLamps("\n  <ch4 state=\"1\">Porch</ch4>\n");  // whitespace beside the only lamp
  hueBulbControl& last = Editor(1);
  browser.Click(last.RemoveUnit);
  // Text nodes don't count as lamps. With ch4 gone only whitespace is left, and the whole bridge
  // copy goes with it.
  EXPECT_TRUE(module.LumivantaLightXML.Select("//setting/units/unit").empty());
  EXPECT_EQ(reopened.size(), 2u);
}

}  // namespace
}  // namespace admintest
