// The light-setting editor opened through the page in a real admin session: its title bar, the
// unit and lamp editors stacked below it, the setting switched on at full level for a simulated
// unit and bridge on the test LAN, and the edits saved when the view closes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/hue_panels/hue_panels.h"
#include "admin/light_peers.h"
#include "admin/light_settings/light_settings.h"
#include "admin/light_settings/list_title.h"
#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "admin/view_fixture.h"
#include "core/lights_store.h"
#include "core/zones.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using testsupport::SimRecord;

// `count` channel elements, all on at 50 with speed 7.
std::string Channels(int count) {
  std::string xml;
  for (int n = 1; n <= count; ++n) {
    // Numbering starts at 1, so Channels(2) yields ch1 and ch2, with the labels "Channel 1" and
    // "Channel 2".
    const std::string ch = "ch" + std::to_string(n);
    xml += "<" + ch + R"( state="1" value="50" dimspeed="7" color="w">Channel )" +
           std::to_string(n) + "</" + ch + ">";
  }
  return xml;
}

// Opens a setting through the page with the real views installed, then inspects the editors the
// session holds. UseStore comes before ShowSetting, and a test that expects frames or their
// absence also calls Sim() first, because opening a setting already sends its levels. A removal or
// a reopening replaces the editors, so tests fetch them from the session again afterwards.
class LightSettingEditorTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    const auto lan = testsupport::LanIps();
    unit_ip = lan[0];
    // Unit and bridge get different LAN addresses, so traffic for one can't be taken for traffic
    // for the other.
    bridge_ip = lan[1];
    admin::InstallLightSettingViews(services->Views);
  }

  // A registry unit of `channels` channels (and twelve channel elements, as every unit has) at
  // the simulated unit's address.
  std::string Unit(const std::string& mac, const std::string& name, int channels) {
    // `channels` only fills the attribute. Twelve elements follow whatever the number, so a unit
    // of two channels still carries ch3 to ch12.
    return "<unit mac=\"" + mac + "\" name=\"" + name + "\" type=\"LED5.1\" channels=\"" +
           std::to_string(channels) + "\" ip=\"" + unit_ip + "\" port=\"1000\">" + Channels(12) +
           "</unit>";
  }
  // `type` is a parameter so that tests can vary its letter case. Each lamp's lampid equals its
  // element number.
  std::string Bridge(const std::string& type, int lamps) {
    std::string xml = "<unit mac=\"b1\" id=\"b1\" name=\"Bridge\" type=\"" + type + "\" ip=\"" +
                      bridge_ip + "\" port=\"80\" usr=\"user1\">";
    for (int n = 1; n <= lamps; ++n)
      xml += "<ch" + std::to_string(n) +
             R"( state="1" hue="0" sat="255" value="200" dimspeed="4" lampid=")" +
             std::to_string(n) + "\">Lamp " + std::to_string(n) + "</ch" + std::to_string(n) + ">";
    return xml + "</unit>";
  }
  // The store: `registry` units and the setting "L-1" holding `copies`.
  void UseStore(const std::string& registry, const std::string& copies,
                const std::string& setting_attributes = "") {
    // `registry` and `copies` are independent: a copy may name a unit the registry lacks, and the
    // setting opens all the same. `setting_attributes` is pasted into the tag, so it must be
    // complete attribute text.
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units>" + registry +
        "</units></myunits><mysettings><setting id=\"L-1\" name=\"Evening\" " + setting_attributes +
        "><units>" + copies +
        "</units><zones/></setting></mysettings><myschedules/><myzones/><myscenarios/>"
        "</LumivantaLight>");
  }

  void ShowSetting(const std::string& id) {
    InSession([&] { CurrentPage().ShowLightSetting(id); });
  }
  admin::AdminSession& S() { return CurrentSession(); }

  // The simulated unit, started at first use.
  SimulatedUnit& Sim() {
    // Started lazily, so tests without unit traffic run with no peer. Later calls return the same
    // simulator and its records.
    if (!sim) sim = std::make_unique<SimulatedUnit>(unit_ip);
    return *sim;
  }

  RunningUnitSocket socket{module};
  WiredHueCalls hue_calls;
  std::string unit_ip, bridge_ip;
  std::unique_ptr<SimulatedUnit> sim;
};

TEST_F(LightSettingEditorTest, TheTitleBarAndTheEditorsStackInTheSettingsOrder) {
  // The type is written "HUE" here and "hue" in other tests; both give lamp editors. The registry
  // is empty, so the editors are built from the copies alone.
  UseStore("", Unit("00:11:22:33:44:01", "Kitchen", 4) + Bridge("HUE", 2), R"(access="20")");
  const std::string before = module.LumivantaLightXML.ToString();
  ShowSetting("L-1");

  ASSERT_TRUE(S().MyListTitle);
  admin::ListTitle& bar = *S().MyListTitle;
  EXPECT_EQ(bar.MyTitle.Text(), "Evening");
  EXPECT_EQ(bar.id.Text(), "L-1");
  EXPECT_EQ(bar.AddBtn.Caption(), "Add Unit to Light Setting");
  // The popup's selected row carries the setting's access attribute, 20, as its tag.
  EXPECT_EQ(bar.PopupMenu1.RowTag(bar.PopupMenu1.ListIndex()), "20");
  EXPECT_FALSE(bar.SaveOnClose);
  EXPECT_EQ(bar.Top(), 0);
  EXPECT_EQ(bar.Height(), 134);
  ASSERT_EQ(S().MyLightSettingUnits.size(), 1u);
  EXPECT_EQ(S().MyLightSettingUnits[0].Top(), 134);
  EXPECT_EQ(S().MyLightSettingUnits[0].Height(), 307);
  // A bridge gets one editor per lamp and none of its own.
  ASSERT_EQ(S().MyHueBulbControls.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const admin::hueBulbControl& lamp = S().MyHueBulbControls[k];
    // The stack has no gaps: the title bar's 134 plus the unit editor's 307 puts the first lamp at
    // 441, and the second follows 223 lower, at 664.
    EXPECT_EQ(lamp.Top(), 441 + 223 * static_cast<int>(k));
    EXPECT_EQ(lamp.Height(), 223);
    EXPECT_EQ(lamp.Width(), CurrentPage().CC2.Width());
    // Each lamp editor is armed by the time the view is shown, so later moves are written.
    EXPECT_TRUE(lamp.doneSetup);
    EXPECT_EQ(lamp.BulbName.Text(), "Lamp " + std::to_string(k + 1));
  }
  EXPECT_FALSE(CurrentPage().ProgressWheelWin.Visible());
  // Opening writes nothing.
  EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
}

TEST_F(LightSettingEditorTest, TheAddPopupOffersTheRegistryUnitsNotInTheSetting) {
  // B's MAC is registered as "0B", while the first case's copy spells it "0b". The two must count
  // as the same unit, or B would be offered a second time.
  const std::string registry =
      Unit("00:11:22:33:44:01", "A", 2) + Unit("00:11:22:33:44:0B", "B", 2) +
      Unit("00:11:22:33:44:03", "C", 2) + Unit("00:11:22:33:44:04", "D", 2) +
      Unit("00:11:22:33:44:05", "E", 2);
  // `offered` lists MACs in registry order, spelled as the registry spells them. `editors` counts
  // the unit editors, including that of a copy no longer registered.
  struct Case {
    std::string registry, copies;
    std::vector<std::string> offered;
    bool enabled;
    std::size_t editors;
  };
  const Case cases[] = {
      // Copies of three of five units, one MAC in other letters, and a unit no longer registered.
      {registry,
       Unit("00:11:22:33:44:0b", "B", 2) + Unit("00:11:22:33:44:04", "D", 2) +
           Unit("00:11:22:33:44:0a", "X", 2) + Unit("00:11:22:33:44:05", "E", 2),
       {"00:11:22:33:44:01", "00:11:22:33:44:03"},
       true,
       4},
      {Unit("00:11:22:33:44:01", "A", 2), Unit("00:11:22:33:44:01", "A", 2), {}, false, 1},
      {registry,
       "",
       {"00:11:22:33:44:01", "00:11:22:33:44:0B", "00:11:22:33:44:03", "00:11:22:33:44:04",
        "00:11:22:33:44:05"},
       true,
       0},
      {"", "", {}, true, 0},
  };
  // The popup and button are disabled when the registry has units and the setting holds them all,
  // as in the second case. An empty registry leaves them enabled with no rows. Each pass opens the
  // view again in the same session, so the exact editor count also shows that the former editors
  // are gone.
  for (const Case& c : cases) {
    UseStore(c.registry, c.copies);
    ShowSetting("L-1");
    ASSERT_TRUE(S().MyListTitle);
    const admin::ListTitle& bar = *S().MyListTitle;
    std::vector<std::string> offered;
    for (int j = 0; j < bar.AddPopup.RowCount(); ++j) offered.push_back(bar.AddPopup.RowTag(j));
    EXPECT_EQ(offered, c.offered);
    // The first offered unit is preselected; -1 stands for no selection when there are no rows.
    EXPECT_EQ(bar.AddPopup.ListIndex(), c.offered.empty() ? -1 : 0);
    EXPECT_EQ(bar.AddPopup.Enabled(), c.enabled);
    EXPECT_EQ(bar.AddBtn.Enabled(), c.enabled);
    EXPECT_EQ(S().MyLightSettingUnits.size(), c.editors);
  }
}

TEST_F(LightSettingEditorTest, OpeningSwitchesTheSettingOnAtFullLevel) {
  UseStore("", Unit("00:11:22:33:44:01", "Kitchen", 2) + Bridge("hue", 1));
  testsupport::SimulatedHueBridge bridge(bridge_ip, "b1", {});
  bridge.AddUser("user1");
  // The simulator has to listen before the view opens, since the frame goes out during opening and
  // not in answer to a later edit.
  Sim();
  ShowSetting("L-1");
  const auto frames = Sim().Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  // 50 is the value stored for the channels, so full level sends it unscaled.
  EXPECT_EQ(static_cast<unsigned char>(frames[0].data[2]), 50);
  // The bridge copy has one lamp, so exactly one state request is expected.
  EXPECT_TRUE(bridge.WaitForRequests([](const auto& all) { return all.size() == 1; }, 2s));
  EXPECT_EQ(bridge.Requests()[0].path, "/api/user1/lights/1/state");
}

TEST_F(LightSettingEditorTest, AnUnknownIdShowsNothingAndSendsNothing) {
  UseStore("", Unit("00:11:22:33:44:01", "Kitchen", 2));
  Sim();
  // The wheel is raised by hand, as a press on an icon would do, to show that a failed opening
  // still takes it down.
  InSession([&] { CurrentPage().ProgressWheelWin.SetVisible(true); });
  // Ids match by exact case, so "l-1" does not find "L-1".
  ShowSetting("l-1");
  EXPECT_FALSE(S().MyListTitle);
  EXPECT_TRUE(S().MyLightSettingUnits.empty());
  EXPECT_TRUE(CurrentPage().CC2.Children().empty());
  EXPECT_FALSE(CurrentPage().ProgressWheelWin.Visible());
  EXPECT_TRUE(Sim().SettledFrames().empty());
}

TEST_F(LightSettingEditorTest, ACopyLackingAChannelEndsTheBuildQuietly) {
  // The second unit claims four channels and has two.
  UseStore("", Unit("00:11:22:33:44:01", "Kitchen", 2) +
                   R"(<unit mac="00:11:22:33:44:02" channels="4">)" + Channels(2) + "</unit>" +
                   Unit("00:11:22:33:44:03", "Hall", 2));
  // The simulator runs although no frame is expected, so that the check at the end has something
  // that could have received one.
  Sim();
  ShowSetting("L-1");
  ASSERT_TRUE(S().MyListTitle);
  // The editor being filled is held but never shown; the third unit is not built.
  ASSERT_EQ(S().MyLightSettingUnits.size(), 2u);
  EXPECT_TRUE(S().MyLightSettingUnits[0].Parent() != nullptr);
  // An editor without a parent is on no view: the session's list holds it, but the browser is
  // never shown it.
  EXPECT_EQ(S().MyLightSettingUnits[1].Parent(), nullptr);
  // Not even the complete first unit gets its levels when the build ends early.
  EXPECT_TRUE(Sim().SettledFrames().empty());
}

TEST_F(LightSettingEditorTest, EditsAndRemovalsReachTheFileWhenTheViewCloses) {
  UseStore(Unit("00:11:22:33:44:01", "Kitchen", 2),
           Unit("00:11:22:33:44:01", "Kitchen", 2) + Bridge("hue", 2));
  ShowSetting("L-1");
  browser.Slide(*S().MyLightSettingUnits[0].ChannelSlider(0), 200);
  // The slider changed the store in memory and marked the title bar for saving; the file does not
  // exist until the view closes.
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
  EXPECT_TRUE(S().MyListTitle->SaveOnClose);

  // Taking a lamp out rebuilds the view: the closing title bar saves the level first.
  browser.Click(S().MyHueBulbControls[1].RemoveUnit);
  // The rebuild replaced every editor, so this and the next access go through the session and not
  // through a reference kept from before.
  ASSERT_EQ(S().MyHueBulbControls.size(), 1u);
  std::string file = LightsFile();
  EXPECT_NE(file.find(R"(value="200")"), std::string::npos);
  // The removal itself is saved when the rebuilt view closes.
  browser.Click(S().MyLightSettingUnits[0].RemoveUnit);
  EXPECT_TRUE(S().MyLightSettingUnits.empty());
  // Clearing the list closes the title bar, which is what writes the last removal to the file.
  InSession([&] { CurrentPage().ClearList(); });
  const xml::Document saved = xml::Document::Parse(LightsFile());
  EXPECT_TRUE(saved.Select("//setting/units/unit[@mac='00:11:22:33:44:01']").empty());
  // The removed unit had a ch1 too, so the single match is the bridge's first lamp, and the
  // earlier removal of ch2 was saved along with this one.
  EXPECT_EQ(saved.Select("//setting/units/unit/ch1").size(), 1u);
  EXPECT_TRUE(saved.Select("//setting/units/unit/ch2").empty());
}

TEST_F(LightSettingEditorTest, ASettingDeletedByAnotherSessionLosesTheOthersWrite) {
  UseStore(Unit("00:11:22:33:44:01", "Kitchen", 2), Unit("00:11:22:33:44:01", "Kitchen", 2));
  ShowSetting("L-1");
  // The reference stays valid because this session's view is not rebuilt when another session
  // deletes the setting.
  admin::LightSettingUnit& editor = S().MyLightSettingUnits[0];

  auto other = Open();
  InSession([&] {
    // The inner scope makes the other session current for the deletion, though the call runs
    // inside this session's InSession.
    ui::Session::Scope scope(other.get());
    LumivantaModule::DeleteLightSetting(module.LumivantaLightXML, "L-1");
    // The file now exists without the setting, so the checks below would notice a later save that
    // brought it back.
    LumivantaModule::SaveLumivantaLightXML(module);
  });
  // These edits reach an editor whose setting has left the store. They must neither fail nor put
  // the setting back.
  browser.Slide(*editor.ChannelSlider(1), 120);
  browser.Slide(editor.AllTransSlider, 30);
  // Closing is the moment an edited view saves, so this is where the lost edits could return.
  InSession([&] { CurrentPage().ClearList(); });
  const std::string file = LightsFile();
  EXPECT_EQ(file.find("L-1"), std::string::npos);
  EXPECT_EQ(file.find(R"(value="120")"), std::string::npos);
  EXPECT_TRUE(module.LumivantaLightXML.Select("//mysettings/setting").empty());
}

}  // namespace
}  // namespace admintest
