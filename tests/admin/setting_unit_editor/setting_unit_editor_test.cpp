// The light-unit editor inside a light setting, in a real admin session: filled from a unit copy
// as the light-setting editor fills it, then driven as the browser drives it, with a simulated
// unit on the test LAN receiving the live preview frames.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/light_peers.h"
#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "admin/view_fixture.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using admin::LightSettingUnit;
using testsupport::SimRecord;

// Channel elements from "state,value,dimspeed,color" lines, named "Channel <n>".
std::string Channels(const std::vector<std::string>& lines) {
  std::string xml;
  int n = 0;
  for (const std::string& line : lines) {
    std::stringstream fields(line);
    std::string state, value, speed, color;
    std::getline(fields, state, ',');
    std::getline(fields, value, ',');
    std::getline(fields, speed, ',');
    std::getline(fields, color, ',');
    ++n;
    xml += "<ch" + std::to_string(n) + " state=\"" + state + "\" value=\"" + value +
           "\" dimspeed=\"" + speed + "\" color=\"" + color + "\">Channel " + std::to_string(n) +
           "</ch" + std::to_string(n) + ">";
  }
  return xml;
}

// Twelve channels: the given ones, then off dimmers.
std::string Twelve(std::vector<std::string> lines) {
  lines.resize(12, "0,251,0,w");
  return Channels(lines);
}

class SettingUnitEditorTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    unit_ip = testsupport::LanIps()[0];
    services->Views.Install(
        admin::PageView::ShowLightSetting,
        [this](admin::LumivantaAdminPage&, const std::string& id) { reopened.push_back(id); });
  }
  // The store holds the setting "L-1" with one copy of the unit, of `attributes` and
  // `channels`, and a second setting with the same unit.
  void UseCopy(const std::string& attributes, const std::string& channels) {
    const std::string unit = "<unit mac=\"00:11:22:33:44:01\" name=\"Kitchen\" ip=\"" + unit_ip +
                             "\" port=\"1000\" " + attributes + ">" + channels + "</unit>";
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units>" + unit +
        "</units></myunits><mysettings><setting id=\"L-1\" name=\"Evening\"><units>" + unit +
        "</units></setting><setting id=\"L-2\"><units>" + unit +
        "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>");
  }

  xml::Node Copy() {
    return module.LumivantaLightXML.SelectFirst("//setting[@id='L-1']/units/unit");
  }
  xml::Node Ch(int n) { return Copy().ElementAt(static_cast<std::size_t>(n - 1)); }

  // An editor made, handed the title bar and filled as the light-setting editor does.
  LightSettingUnit& Editor() {
    auto& editor = Embed<LightSettingUnit>();
    InSession([&] {
      editor.SetSaveOnClose = [this] { save_on_close = true; };
      editor.TitleID = [] { return std::string("L-1"); };
      height = editor.Fill(Copy());
    });
    return editor;
  }

  // The simulated unit, started at first use.
  SimulatedUnit& Sim() {
    if (!sim) sim = std::make_unique<SimulatedUnit>(unit_ip);
    return *sim;
  }
  std::vector<SimRecord> Frames(std::size_t count) { return Sim().Frames(count); }
  void ExpectNoFrame() { EXPECT_TRUE(Sim().SettledFrames().empty()); }

  RunningUnitSocket socket{module};
  std::string unit_ip;
  std::unique_ptr<SimulatedUnit> sim;
  bool save_on_close = false;
  int height = 0;
  std::vector<std::string> reopened;
};

// A SetLights frame: 254, 0, levels, speeds, 11, 12, 255.
std::string SetLights(const std::vector<int>& levels, const std::vector<int>& speeds) {
  std::string bytes(29, '\0');
  bytes[0] = char(254);
  for (std::size_t i = 0; i < 12; ++i) {
    bytes[2 + i] = char(levels[i]);
    bytes[14 + i] = char(speeds[i]);
  }
  bytes[26] = char(11);
  bytes[27] = char(12);
  bytes[28] = char(255);
  return bytes;
}

TEST_F(SettingUnitEditorTest, ChannelCountGivesTheShownRowsAndTheHeight) {
  struct Case {
    std::string attributes;
    int rows, height;
  };
  const Case cases[] = {
      {R"(channels="4" type="LED5.1")", 4, 307},
      {R"(type="dim5.1")", 4, 307},
      {R"(channels="0" type="PoE1.0")", 4, 307},
      {R"(type="lsd2")", 4, 307},
      {R"(type="LED5.1")", 12, 563},
      {R"(type="")", 12, 563},
      {R"(channels="2.9" type="CCD")", 2, 243},
      {R"(channels="16")", 12, 563},
      {R"(channels="-1" type="DIM")", 0, 179},
  };
  for (const Case& c : cases) {
    UseCopy(c.attributes, Twelve({}));
    LightSettingUnit& editor = Editor();
    EXPECT_EQ(height, c.height) << c.attributes;
    for (int i = 0; i < 12; ++i) {
      for (const ui::Widget* w : {static_cast<const ui::Widget*>(editor.ChannelCheckBox(i)),
                                  static_cast<const ui::Widget*>(editor.ChannelSlider(i)),
                                  static_cast<const ui::Widget*>(editor.TransSliderVal(i))})
        EXPECT_EQ(w->Visible(), i < c.rows) << c.attributes << " row " << i;
    }
    EXPECT_TRUE(editor.AllChannelSlider.Enabled());
  }
}

TEST_F(SettingUnitEditorTest, FillingShowsTheStoredChannelsAndWritesOnlyRelayCorrections) {
  UseCopy(R"(channels="4" type="LED5.1")",
          Twelve({"1,100,8,w", "0,251,8,w", "1,250,8,NO", "1,0,0,w"}));
  LightSettingUnit& editor = Editor();

  EXPECT_EQ(editor.ID.Text(), "00:11:22:33:44:01");
  EXPECT_EQ(editor.UnitName.Text(), "Kitchen");
  EXPECT_EQ(editor.ChannelCheckBox(0)->Caption(), "Channel 1 (w)");
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "40%");
  EXPECT_EQ(editor.TransSliderVal(0)->Text(), ".8 sec");
  // An off channel: unchecked but enabled, its level 0 and disabled, its speed still shown.
  EXPECT_FALSE(editor.ChannelCheckBox(1)->Value());
  EXPECT_TRUE(editor.ChannelCheckBox(1)->Enabled());
  EXPECT_EQ(editor.ChannelSlider(1)->Value(), 0);
  EXPECT_FALSE(editor.ChannelSlider(1)->Enabled());
  EXPECT_FALSE(editor.TransSlider(1)->Enabled());
  EXPECT_EQ(editor.TransSlider(1)->Value(), 8);
  EXPECT_EQ(editor.ChannelSliderVal(1)->Text(), "Disabled");
  // A relay is brought into its range, in the store too.
  EXPECT_EQ(editor.ChannelSlider(2)->Maximum(), 1);
  EXPECT_EQ(editor.ChannelSlider(2)->Value(), 1);
  EXPECT_EQ(editor.ChannelSliderVal(2)->Text(), "100%");
  EXPECT_EQ(editor.TransSliderVal(2)->Text(), "0,0 sec");
  EXPECT_EQ(Ch(3).Attribute("value"), "1");
  EXPECT_EQ(Ch(3).Attribute("dimspeed"), "0");
  // A speed of 0 still gets its text.
  EXPECT_EQ(editor.TransSliderVal(3)->Text(), ".0 sec");
  // The master: (100 + 250 for the off channel + 250 for the relay + 0) / 4, speeds 16 / 4.
  EXPECT_EQ(editor.AllChannelSlider.Value(), 150);
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "60%");
  EXPECT_EQ(editor.AllTransSlider.Value(), 4);
  EXPECT_EQ(editor.AllTransSliderVal.Text(), ".4 sec");
  EXPECT_FALSE(editor.CheckboxA.Value());
  EXPECT_EQ(editor.ActiveCtrlIndex, -111);

  // Nothing else changed, nothing was sent or marked.
  EXPECT_EQ(Ch(1).Attribute("value"), "100");
  EXPECT_EQ(Ch(2).Attribute("value"), "251");
  EXPECT_FALSE(save_on_close);
  ExpectNoFrame();
}

TEST_F(SettingUnitEditorTest, MasterOfTheFillTruncatesAndCountsOffChannelsAtTheirLevel) {
  struct Case {
    std::string attributes;
    std::vector<std::string> channels;
    int master;
    std::string text;
  };
  const std::vector<std::string> twelve_full(12, "1,250,0,w");
  const Case cases[] = {
      {R"(channels="4")", {"1,250,0,w", "1,0,0,w", "1,125,0,w", "1,50,0,w"}, 106, "42.4%"},
      {R"(channels="4")", {"1,100,0,w", "0,251,0,w", "0,251,0,w", "0,251,0,w"}, 212, "84.8%"},
      {R"(channels="4")", {"1,0,0,w", "1,0,0,w", "1,0,0,w", "1,0,0,w"}, 0, "0%"},
      // A copy claiming more channels than a unit has: the twelve rows shown are the divisor.
      {R"(channels="16")", twelve_full, 250, "100%"},
  };
  for (const Case& c : cases) {
    UseCopy(c.attributes, Twelve(c.channels));
    LightSettingUnit& editor = Editor();
    EXPECT_EQ(editor.AllChannelSlider.Value(), c.master) << c.attributes;
    EXPECT_EQ(editor.AllChannelSliderVal.Text(), c.text) << c.attributes;
  }
}

TEST_F(SettingUnitEditorTest, SlidingALevelStoresItSendsThePreviewAndUpdatesTheMaster) {
  UseCopy(R"(channels="4")", Twelve({"1,250,5,w", "1,100,0,w", "1,1,0,NC", "0,251,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Slide(*editor.ChannelSlider(1), 127);
  EXPECT_EQ(Ch(2).Attribute("value"), "127");
  EXPECT_EQ(editor.ChannelSliderVal(1)->Text(), "50.8%");
  // The mean of the channels that are on, the relay at its raw 1: (250 + 127 + 1) / 3.
  EXPECT_EQ(editor.AllChannelSlider.Value(), 126);
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "50.4%");
  EXPECT_EQ(editor.ActiveCtrlIndex, 0);
  EXPECT_TRUE(save_on_close);
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  // An off channel is left as it is (251); a closed NC relay is driven dark.
  EXPECT_EQ(frames[0].data, SetLights({250, 127, 0, 251, 251, 251, 251, 251, 251, 251, 251, 251},
                                      {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frames[0].PeerIp(), "10.77.0.1");
}

TEST_F(SettingUnitEditorTest, CheckingAndUncheckingARow) {
  UseCopy(R"(channels="4")", Twelve({"1,100,0,w", "0,251,0,w", "0,0,0,nc", "1,50,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Check(*editor.ChannelCheckBox(1), true);
  EXPECT_EQ(Ch(2).Attribute("state"), "1");
  EXPECT_EQ(Ch(2).Attribute("value"), "250");
  EXPECT_TRUE(editor.ChannelSlider(1)->Enabled());
  EXPECT_EQ(editor.ChannelSliderVal(1)->Text(), "100%");
  EXPECT_EQ(editor.AllChannelSlider.Value(), 133);  // (100 + 250 + 50) / 3
  EXPECT_EQ(Frames(1).size(), 1u);
  EXPECT_TRUE(save_on_close);

  browser.Check(*editor.ChannelCheckBox(2), true);  // a relay, its colour in lower case
  EXPECT_EQ(Ch(3).Attribute("value"), "1");
  EXPECT_EQ(editor.ChannelSlider(2)->Value(), 1);
  EXPECT_EQ(Frames(2).size(), 2u);

  Sim().Clear();
  browser.Check(*editor.ChannelCheckBox(0), false);
  EXPECT_EQ(Ch(1).Attribute("state"), "0");
  EXPECT_EQ(Ch(1).Attribute("value"), "251");
  EXPECT_EQ(editor.ChannelSlider(0)->Value(), 0);
  EXPECT_FALSE(editor.ChannelSlider(0)->Enabled());
  EXPECT_FALSE(editor.TransSlider(0)->Enabled());
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "Disabled");
  ExpectNoFrame();
}

TEST_F(SettingUnitEditorTest, TheMasterLevelDrivesTheChannelsThatAreOnWithOneFrame) {
  UseCopy(R"(channels="4")", Twelve({"1,250,0,w", "1,1,0,NO", "0,251,0,w", "1,30,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Slide(editor.AllChannelSlider, 100);
  EXPECT_EQ(Ch(1).Attribute("value"), "100");
  EXPECT_EQ(Ch(2).Attribute("value"), "1");
  EXPECT_EQ(Ch(3).Attribute("value"), "251");
  EXPECT_EQ(Ch(4).Attribute("value"), "100");
  EXPECT_EQ(editor.ChannelSliderVal(3)->Text(), "40%");
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "40%");
  EXPECT_EQ(editor.ActiveCtrlIndex, 0);
  EXPECT_TRUE(save_on_close);
  EXPECT_EQ(Sim().SettledFrames().size(), 1u);
}

TEST_F(SettingUnitEditorTest, TransitionsAreStoredAndNeverSent) {
  UseCopy(R"(channels="4")", Twelve({"1,250,8,w", "1,1,0,NO", "0,251,3,w", "1,30,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Slide(editor.AllTransSlider, 25);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "25");
  EXPECT_EQ(editor.TransSliderVal(0)->Text(), "2.5 sec");
  EXPECT_EQ(Ch(2).Attribute("dimspeed"), "0");
  EXPECT_EQ(Ch(3).Attribute("dimspeed"), "3");  // off: kept
  EXPECT_TRUE(save_on_close);

  // A row's own speed sets the master to the mean of all twelve sliders: (80 + 0 + 3 + 25) / 12.
  browser.Slide(*editor.TransSlider(0), 80);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "80");
  EXPECT_EQ(editor.TransSliderVal(0)->Text(), "8.0 sec");
  EXPECT_EQ(editor.AllTransSlider.Value(), 9);
  // A relay's speed stays 0.
  browser.Slide(*editor.TransSlider(1), 40);
  EXPECT_EQ(editor.TransSlider(1)->Value(), 0);
  EXPECT_EQ(Ch(2).Attribute("dimspeed"), "0");
  ExpectNoFrame();
}

TEST_F(SettingUnitEditorTest, AllChannelsSwitchesTheShownRowsOneFrameEach) {
  UseCopy(R"(channels="4")", Twelve({"0,251,0,w", "0,251,0,w", "0,251,0,w", "0,251,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Check(editor.CheckboxA, true);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Ch(n).Attribute("state"), "1") << n;
  EXPECT_EQ(Ch(5).Attribute("state"), "0");  // a hidden row is not touched
  EXPECT_EQ(editor.ActiveCtrlIndex, -10);
  EXPECT_EQ(Sim().SettledFrames().size(), 4u);

  Sim().Clear();
  browser.Check(editor.CheckboxA, false);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Ch(n).Attribute("value"), "251") << n;
  ExpectNoFrame();
}

TEST_F(SettingUnitEditorTest, APressOnAllChannelsWithoutAChangeDoesNotStopLaterEdits) {
  UseCopy(R"(channels="2")", Twelve({"1,100,0,w", "1,50,0,w"}));
  LightSettingUnit& editor = Editor();
  Sim();

  browser.Event(editor.CheckboxA, "md");  // released elsewhere: no change follows
  browser.Slide(*editor.TransSlider(0), 20);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "20");
  browser.Slide(*editor.ChannelSlider(1), 150);
  EXPECT_EQ(editor.AllChannelSlider.Value(), 125);
  EXPECT_TRUE(save_on_close);
  EXPECT_EQ(Frames(1).size(), 1u);
}

TEST_F(SettingUnitEditorTest, RemovingTakesEveryCopyOfTheUnitOutOfTheSettingOnly) {
  UseCopy(R"(channels="2")", Twelve({"1,100,0,w"}));
  // A second copy of the same unit in the setting, its MAC in other letters.
  const xml::Node second =
      module.LumivantaLightXML.SelectFirst("//setting[@id='L-1']/units").AppendElement("unit");
  second.SetAttribute("mac", "00:11:22:33:44:01");
  Copy().SetAttribute("mac", "00:AA:22:33:44:01");
  second.SetAttribute("mac", "00:aa:22:33:44:01");
  LightSettingUnit& editor = Editor();
  auto& page = CurrentPage();

  browser.Event(editor.RemoveUnit, "md");
  EXPECT_TRUE(page.ProgressWheelWin.Visible());
  browser.Event(editor.RemoveUnit, "mu");
  EXPECT_TRUE(module.LumivantaLightXML.Select("//setting[@id='L-1']/units/unit").empty());
  EXPECT_EQ(module.LumivantaLightXML.Select("//setting[@id='L-2']/units/unit").size(), 1u);
  EXPECT_EQ(module.LumivantaLightXML.Select("//myunits/units/unit").size(), 1u);
  // The removal is saved with the view, and the setting is shown again.
  EXPECT_TRUE(save_on_close);
  EXPECT_EQ(reopened, std::vector<std::string>{"L-1"});
}

TEST_F(SettingUnitEditorTest, RowAccessorsOutsideTheRowsGiveNone) {
  UseCopy(R"(channels="4")", Twelve({}));
  LightSettingUnit& editor = Editor();
  EXPECT_EQ(editor.ChannelSlider(12), nullptr);
  EXPECT_EQ(editor.TransSliderVal(-1), nullptr);
  EXPECT_EQ(editor.ChannelCheckBox(11), &editor.ChannelCheckBoxes[11]);
  EXPECT_EQ(editor.ChannelSliderVal(10)->Top(), 460);
  EXPECT_EQ(editor.ChannelSlider(11)->Top(), 503);
}

}  // namespace
}  // namespace admintest
