// The panel's tabs: the status view and the channel editors below them, each editor tab reading
// what the simulated unit has stored into the lights store before its rows are filled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/channel_editor/light_unit_control.h"
#include "admin/light_units/light_unit_fixture.h"
#include "admin/light_units/light_unit_status.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"
#include "support/lan.h"

namespace admintest {
namespace {

using admin::LightUnitControl;
using units::UnitCommand::ReadStoredLights;

// Adds to the panel fixture what the tab tests need: giving the simulated unit its own stored
// lights, reaching the open editor, and reading channels from the store. The unit's lights and the
// store are separate on purpose, so that a value found in the store shows whether the unit was
// really asked.
class PanelTabsTest : public LightUnitTest {
 protected:
  // The unit has stored `levels` and `speeds` (channels 1 to 4, the rest left alone) for
  // "defaults" or the preset of input "1" to "7".
  void UnitStores(const std::string& which, std::vector<int> levels, std::vector<int> speeds) {
    // Level 251 marks a channel the preset leaves alone, so {200, 0, 250, 100} becomes those four
    // levels followed by eight times 251. The speeds are padded with 0.
    levels.resize(12, 251);
    speeds.resize(12, 0);
    const nlohmann::json lights = {{"levels", levels}, {"speeds", speeds}};
    // The default lights sit directly under "defaults", whereas a preset is nested one level
    // deeper under its input number, as in {"presets": {"3": ...}}.
    const nlohmann::json config = which == "defaults"
                                      ? nlohmann::json{{"defaults", lights}}
                                      : nlohmann::json{{"presets", {{which, lights}}}};
    Sim().Sim().Command("config 0 " + config.dump());
  }
  // Call this only with an editor tab open. The check is an EXPECT because ASSERT can't be used in
  // a function that returns a value, so a null editor is reported but still dereferenced.
  LightUnitControl& Editor(LightUnit& panel) {
    EXPECT_TRUE(panel.MyLightUnitControl);
    return *panel.MyLightUnitControl;
  }
  // Compares addresses, so it asks for this very view among the panel's children, and a view that
  // is closed doesn't count even if it is still listed.
  bool EmbeddedIn(const ui::Widget& view, const LightUnit& panel) {
    for (const ui::Widget* child : panel.Children())
      if (child == &view) return !view.Closed();
    return false;
  }
  std::string Attr(const xml::Node& element, int channel, const char* name) {
    // Channels count from 1 and elements from 0, so the channel elements have to come first, and
    // in order, under both a unit and an input.
    return element.ElementAt(static_cast<std::size_t>(channel - 1)).Attribute(name);
  }
};

TEST_F(PanelTabsTest, StatusEmbedsTheStatusViewInPlaceOfTheEditorAndHidesTheInputControls) {
  LightUnit& panel = OnInput(3);
  // The shared pointer outlives the panel's own, which the switch resets, so the editor can still
  // be asked whether it was closed.
  const std::shared_ptr<LightUnitControl> editor = panel.MyLightUnitControl;
  ASSERT_TRUE(editor);
  const auto picked = std::chrono::steady_clock::now();
  browser.ClickSegment(panel.SegmentedControl1, 0);
  // The tab's view goes out 1.2 s later, after the answers to the panel's own requests.
  EXPECT_GE(std::chrono::steady_clock::now() - picked, std::chrono::milliseconds(1200));
  EXPECT_TRUE(editor->Closed());
  EXPECT_FALSE(panel.MyLightUnitControl);
  ASSERT_TRUE(panel.MyLightUnitStatus);
  const admin::LightUnitStatus& status = *panel.MyLightUnitStatus;
  EXPECT_TRUE(EmbeddedIn(status, panel));
  // The view keeps 20 pixels free on either side, hence the panel's width less 40, and ends at 586
  // in a panel 627 high.
  EXPECT_EQ(std::vector<int>({status.Left(), status.Top(), status.Width(), status.Height()}),
            std::vector<int>({20, 100, panel.Width() - 40, 486}));
  EXPECT_FALSE(panel.DelayPopupMenu.Visible());
  EXPECT_FALSE(panel.UDPCheckBox.Visible());
  EXPECT_FALSE(panel.ProgressWheel1.Visible());
  EXPECT_EQ(panel.SelectedSegment, 0);
  EXPECT_FALSE(Sim().Frame(ReadStoredLights));
}

TEST_F(PanelTabsTest, DefaultAsksTheUnitOnlyOnPanelsWithTheSeventhInput) {
  struct Case {
    std::string type;
    bool asks;
  };
  // Only "CCD3.2" has the nine tabs with input 7. On the other two, Default shows what the store
  // already has, even though the unit holds something else.
  for (const Case& c : std::vector<Case>{{"LED5.1", false}, {"CCD3.1", false}, {"CCD3.2", true}}) {
    SCOPED_TRACE(c.type);
    UseUnit(c.type);
    LightUnit& panel = OpenShown();
    SettleChain();
    // The unit now has 200 for channel 1 while the store has 125, so the value checked below tells
    // which of the two the editor was given.
    UnitStores("defaults", {200, 0, 250, 100}, {3, 4, 5, 6});
    browser.ClickSegment(panel.SegmentedControl1, 1);
    LightUnitControl& editor = Editor(panel);
    // The editor's index is 0 for the default lights and n for input n.
    EXPECT_EQ(editor.BtnIndex, 0);
    EXPECT_TRUE(EmbeddedIn(editor, panel));
    EXPECT_EQ(editor.Top(), 100);
    EXPECT_FALSE(panel.DelayPopupMenu.Visible());
    const auto frames = Sim().SettledFrames();
    if (c.asks) {
      ASSERT_EQ(frames.size(), 1u);
      // The default lights are asked for with 3; the preset of input n uses 10 + n, as with 11, 13
      // and 17 in the tests below.
      EXPECT_EQ(frames[0].data, units::ReadStoredLightsPacket(3).ToByteString());
      EXPECT_EQ(Attr(Unit(), 1, "value"), "200");
      EXPECT_EQ(Attr(Unit(), 4, "dimspeed"), "6");
    } else {
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(Attr(Unit(), 1, "value"), "125");
    }
  }
}

TEST_F(PanelTabsTest, AnInputTabStoresTheReadPresetAndFillsTheRowsFromIt) {
  UseUnit("CCD3.2");
  LightUnit& panel = OpenShown();
  SettleChain();
  // Channel 1 left alone, the NC relay at 0 (on), the NO relay at full, a dimmer at half.
  UnitStores("3", {251, 0, 250, 125}, {7, 8, 9, 10});
  // Gives channel 4 a wattage typed as text. Further down its popup is hidden and the text field
  // shows 7.5, while channel 1 keeps a popup row.
  InSession([&] { Unit().ElementAt(3).SetAttribute("watt", "7.5"); });
  browser.ClickSegment(panel.SegmentedControl1, 4);
  const auto asked = Sim().Frame(ReadStoredLights);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->data, units::ReadStoredLightsPacket(13).ToByteString());
  EXPECT_EQ(panel.SelectedSegment, 4);
  LightUnitControl& editor = Editor(panel);
  EXPECT_EQ(editor.BtnIndex, 3);
  EXPECT_TRUE(EmbeddedIn(editor, panel));
  // On an input tab the editor starts 20 pixels lower than on Default, where it is at 100.
  EXPECT_EQ(editor.Top(), 120);

  const xml::Node btn3 = Input(3);
  struct Row {
    std::string state, value, dimspeed;
  };
  // Level 251 only clears the state: channel 1 keeps its value of 125 but still takes speed 7.
  // Both relays end as value 1 and speed 0, the NC one from level 0 and the NO one from 250,
  // because the contact type decides which level means on. Channel 4 is a dimmer and takes 125 and
  // 10 as they are.
  const std::vector<Row> stored = {
      {"0", "125", "7"}, {"1", "1", "0"}, {"1", "1", "0"}, {"1", "125", "10"}};
  for (int ch = 1; ch <= 4; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Attr(btn3, ch, "state"), stored[ch - 1].state);
    EXPECT_EQ(Attr(btn3, ch, "value"), stored[ch - 1].value);
    EXPECT_EQ(Attr(btn3, ch, "dimspeed"), stored[ch - 1].dimspeed);
  }
  EXPECT_EQ(Attr(btn3, 5, "value"), "125");  // beyond the channel count: untouched

  EXPECT_FALSE(editor.ChannelCheckBox(0)->Value());
  EXPECT_FALSE(editor.ChannelSlider(0)->Enabled());
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "Disabled");
  // A relay's slider knows only off and on, so its maximum is 1 and a value of 1 reads 100%. A
  // dimmer runs to 250, which makes 125 read 50%.
  EXPECT_EQ(editor.ChannelSlider(1)->Maximum(), 1);
  EXPECT_EQ(editor.ChannelSliderVal(1)->Text(), "100%");
  EXPECT_EQ(editor.ChannelSliderVal(3)->Text(), "50%");
  EXPECT_TRUE(editor.ChannelSlider(3)->Enabled());
  EXPECT_EQ(editor.ChannelCheckBox(3)->Caption(), "Channel 4");
  EXPECT_TRUE(editor.ChannelCheckBox(0)->Enabled());
  EXPECT_TRUE(editor.CheckboxA.Value());
  EXPECT_EQ(editor.ColorPopupMenu(1)->RowTag(editor.ColorPopupMenu(1)->ListIndex()), "NC");
  EXPECT_EQ(editor.WattagePopupMenu(0)->RowTag(editor.WattagePopupMenu(0)->ListIndex()), "12");
  EXPECT_FALSE(editor.WattagePopupMenu(3)->Visible());
  EXPECT_TRUE(editor.WattFld(3)->Visible());
  EXPECT_EQ(editor.WattFld(3)->Text(), "7.5");
  for (int row = 4; row < 12; ++row) EXPECT_FALSE(editor.ChannelSlider(row)->Visible()) << row;
  // Levels 125, 250 and 250 for the two relays on, 125; speeds 7, 0, 0, 10.
  EXPECT_EQ(editor.AllChannelSlider.Value(), 187);
  EXPECT_EQ(editor.AllTransSlider.Value(), 4);
  EXPECT_TRUE(editor.AllChannelSlider.Enabled());
  // Filling sent nothing and saved nothing.
  EXPECT_TRUE(Sim().SettledFrames().size() == 1);
  EXPECT_EQ(LightsFile(), "");
}

TEST_F(PanelTabsTest, ShownRowsFollowTheChannelCountAndShortenTheFrame) {
  struct Case {
    std::string type, channels;
    int rows;
  };
  int full_height = 0;
  // An empty channel count falls back on the type, 4 rows for "DIM3.2" and 12 for "CCD3.2", and a
  // given count overrides it. The 12-row case has to stay first, since the height it gives is what
  // the others are measured against.
  for (const Case& c : std::vector<Case>{
           {"CCD3.2", "12", 12}, {"DIM3.2", "", 4}, {"CCD3.2", "", 12}, {"CCD3.2", "2", 2}}) {
    SCOPED_TRACE(c.type + " " + c.channels);
    UseUnit(c.type);
    InSession([&] { Unit().SetAttribute("channels", c.channels); });
    LightUnit& panel = OpenShown();
    browser.ClickSegment(panel.SegmentedControl1, 1);
    LightUnitControl& editor = Editor(panel);
    if (full_height == 0) full_height = editor.Rectangle1.Height();
    for (int row = 0; row < 12; ++row)
      EXPECT_EQ(editor.ChannelCheckBox(row)->Visible(), row < c.rows) << row;
    // Each hidden row takes 32 pixels off the frame: 4 rows shorten it by 8 * 32 = 256 and 2 rows
    // by 320.
    EXPECT_EQ(editor.Rectangle1.Height(), full_height - 32 * (12 - c.rows));
  }
}

TEST_F(PanelTabsTest, ASilentUnitLeavesTheStoreAndTheEditorFollowsIt) {
  UseUnit("CCD3.2");
  LightUnit& panel = OpenShown();
  SettleChain();
  // The unit falls silent only after the opening's requests have been dealt with, so the pick is
  // the first thing it leaves unanswered.
  Sim().Sim().Command("fault * silent on");
  browser.Event(panel.SegmentedControl1, "md");
  browser.Event(panel.SegmentedControl1, "mu");
  const ui::Session& s = CurrentSession();
  // The pick is posted by hand because the test needs the response while it is still held. Row 2
  // is input 1.
  ui::HttpResponse pick =
      browser.Send(s, {{"token", s.PageToken()},
                       {"ev", {{"id", panel.SegmentedControl1.Id()}, {"type", "seg"}, {"row", 2}}},
                       {"values", nlohmann::json::object()}});
  // The pick's answer waits for the unit, no thread does: another administrator is served.
  ASSERT_TRUE(pick.held);
  // Named with its class because the panel fixture has an Open of its own that hides this one. It
  // opens a second session while the first one's answer is outstanding.
  AdminPageTest::Open();
  // Nothing to take yet shows that the other session was served during the wait and not after it.
  // Await then sees the wait end with a normal 200, in spite of the silence.
  EXPECT_FALSE(pick.held->Take());
  EXPECT_EQ(pick.held->Await().status, 200);
  LightUnitControl& editor = Editor(panel);
  EXPECT_TRUE(EmbeddedIn(editor, panel));
  EXPECT_EQ(Attr(Input(1), 1, "value"), "125");
  EXPECT_EQ(editor.ChannelSlider(0)->Value(), 125);
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "50%");
}

TEST_F(PanelTabsTest, AnEditorTakesOnlyItsOwnUnitsStoredLights) {
  // A second administrator opens input 1 of the porch unit while this one waits for the
  // kitchen's (silent) answer: the porch's reply is not the kitchen's.
  const std::string porch_ip = testsupport::LanIps().at(1);
  const std::string porch_mac = "00:11:22:33:44:02";
  UseUnit("CCD3.2", 6, UnitElement(porch_mac, "Porch", "CCD3.2", porch_ip, 6));
  // The porch unit holds 10 for channel 1 of input 1, and the kitchen's store holds 125, so a
  // reply credited to the wrong panel would show in either editor.
  SimulatedUnit porch_unit(porch_ip, {{"mac", porch_mac},
                                      {"functions", {1, 2, 3, 4, 5, 6, 0}},
                                      {"presets", {{"1", {{"levels", {10, 20, 30, 40}}}}}}});
  LightUnit& kitchen = OpenShown();
  SettleChain();
  const std::shared_ptr<Session> other = AdminPageTest::Open();
  // The other session's page may be touched only with that session current and the module lock
  // held. Both are released as the lambda returns, before the browser posts the next event.
  LightUnit& porch = [&]() -> LightUnit& {
    ui::Session::Scope scope(other.get());
    platform::ModuleLock lock;
    Page(*other).ShowLightUnit(porch_mac);
    return *other->MyLightUnit;
  }();
  browser.Event(porch, "sh");
  // Waits until the porch panel has put this request to its own unit, so its opening is under way
  // before the kitchen's pick is made.
  ASSERT_TRUE(porch_unit.Frame(units::UnitCommand::ReadInputEventBroadcast));

  // Silences unit 0, the kitchen, alone; with * as in the test above the porch couldn't answer
  // either.
  Sim().Sim().Command("fault 0 silent on");
  browser.Event(kitchen.SegmentedControl1, "md");
  browser.Event(kitchen.SegmentedControl1, "mu");
  const ui::Session& s = CurrentSession();
  ui::HttpResponse pick = browser.Send(
      s, {{"token", s.PageToken()},
          {"ev", {{"id", kitchen.SegmentedControl1.Id()}, {"type", "seg"}, {"row", 2}}},
          {"values", nlohmann::json::object()}});
  ASSERT_TRUE(pick.held) << pick.status << pick.body;
  // Both panels now ask for the same input, so only the unit a reply comes from tells the two
  // apart. The porch gets its 10 while the kitchen's pick is still held.
  browser.ClickSegment(porch.SegmentedControl1, 2);
  EXPECT_EQ(Editor(porch).ChannelSlider(0)->Value(), 10);
  pick.held->Await();

  EXPECT_EQ(Editor(kitchen).ChannelSlider(0)->Value(), 125);
  InSession([&] {
    EXPECT_EQ(Attr(Input(1), 1, "value"), "125");
    // Input() finds the kitchen's elements, so the porch's input is looked up from the node its
    // panel holds.
    const xml::Node porch_btn1 = XMLHelper::FindNodeNameInXMLNode(porch.UnitNode, "btn1");
    EXPECT_EQ(Attr(porch_btn1, 1, "value"), "10");
  });
}

TEST_F(PanelTabsTest, TheSeventhInputIsMadeAtItsFirstVisitOnly) {
  UseUnit("CCD3.2");
  LightUnit& panel = OpenShown();
  SettleChain();
  browser.ClickSegment(panel.SegmentedControl1, 8);
  const auto asked = Sim().Frame(ReadStoredLights);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->data, units::ReadStoredLightsPacket(17).ToByteString());
  // The visit creates the element with all twelve channels, each place filled whatever the unit's
  // own channel count, and saves the file at once.
  const xml::Node btn7 = Input(7);
  ASSERT_TRUE(btn7);
  EXPECT_EQ(btn7.Attribute("btnID"), "7");
  ASSERT_EQ(btn7.ElementCount(), 12u);
  const xml::Node ch12 = btn7.ElementAt(11);
  EXPECT_EQ(ch12.Name(), "ch12");
  EXPECT_EQ(ch12.Attribute("state"), "1");
  EXPECT_EQ(ch12.Attribute("value"), "250");
  EXPECT_EQ(ch12.Attribute("dimspeed"), "8");
  // A relay channel of the unit stays a relay in the new preset.
  EXPECT_EQ(btn7.ElementAt(1).Attribute("color"), "NC");
  EXPECT_NE(LightsFile().find("<btn7 btnID=\"7\">"), std::string::npos);
  EXPECT_TRUE(panel.DelayPopupMenu.Visible());
  EXPECT_TRUE(panel.UDPCheckBox.Visible());
  // Input 7 has a function and a broadcast setting but no contact type, unlike input 3.
  EXPECT_FALSE(panel.NONCPopup.Visible());

  // Going to another tab and back must find the existing element; a second btn7 would leave two
  // presets for one input.
  browser.ClickSegment(panel.SegmentedControl1, 2);
  browser.ClickSegment(panel.SegmentedControl1, 8);
  EXPECT_EQ(Unit().ElementCount("btn7"), 1u);
}

TEST_F(PanelTabsTest, AnInputWithoutItsElementAsksButShowsNoEditor) {
  // Only inputs 1 and 2 have elements here, and segment 5 is input 4. Unlike input 7 it isn't
  // created by the visit: the unit is asked and an editor object made, but it is not embedded, and
  // the press flag still has to return to 0.
  UseUnit("CCD3.2", 2);
  LightUnit& panel = OpenShown();
  SettleChain();
  browser.ClickSegment(panel.SegmentedControl1, 5);
  EXPECT_TRUE(Sim().Frame(ReadStoredLights));
  ASSERT_TRUE(panel.MyLightUnitControl);
  EXPECT_FALSE(EmbeddedIn(*panel.MyLightUnitControl, panel));
  EXPECT_FALSE(panel.DelayPopupMenu.Visible());
  EXPECT_EQ(InSession([&] { return CurrentSession().MouseIsDown; }), 0);
}

// The unit is given the edited default lights to store as the editor closes; what the session
// sends next reaches it only 0.6 s later.
class LeavingAnEditedTabTest : public PanelTabsTest {
 protected:
  // The panel on its Default tab with channel 1 slid to 80, the frames until then forgotten.
  LightUnit& Edited() {
    UseUnit("CCD3.2");
    LightUnit& panel = OpenShown();
    SettleChain();
    browser.ClickSegment(panel.SegmentedControl1, 1);
    editor = panel.MyLightUnitControl;
    EXPECT_TRUE(editor);
    browser.Slide(*editor->ChannelSlider(0), 80);
    // Waits for the last frames to arrive before clearing; otherwise a late one could turn up
    // among the two that ExpectStoredThenAskedAfterTheSettle counts.
    Sim().SettledFrames();
    Sim().Clear();
    return panel;
  }
  // The store frame, then the read of input 1's preset at least 0.6 s later.
  void ExpectStoredThenAskedAfterTheSettle() {
    // The read is the later of the two frames, so once it has arrived both are there. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(Sim().Frame(ReadStoredLights));
    const auto frames = Sim().SettledFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(static_cast<std::uint8_t>(frames[0].data[1]), units::UnitCommand::StoreDefaultLights);
    EXPECT_EQ(frames[1].data, units::ReadStoredLightsPacket(11).ToByteString());
    // The times are in microseconds, so this is the 0.6 s, measured at the unit and not at the
    // browser.
    EXPECT_GE(frames[1].ReachedUs() - frames[0].ReachedUs(), 600'000);
    EXPECT_FALSE(editor->Changed);
    EXPECT_NE(LightsFile().find("value=\"80\""), std::string::npos);
  }

  std::shared_ptr<LightUnitControl> editor;
};

TEST_F(LeavingAnEditedTabTest, ThePressIsAnsweredOnceTheUnitHasSettledAndOtherSessionsGoOn) {
  LightUnit& panel = Edited();
  // Shows that another session is answered before the press, so the same check during the wait has
  // something to compare with.
  EXPECT_TRUE(AnotherSessionAnswered());
  const auto pressed = std::chrono::steady_clock::now();
  // Posts the press without waiting for its answer, which lets the test look at the state in
  // between. The press alone closes the editor and stores the edit; the release and the pick
  // follow afterwards.
  StartedPost press = Start(panel.SegmentedControl1, "md");
  EXPECT_TRUE(press.StillHeld());
  EXPECT_TRUE(AnotherSessionAnswered());
  EXPECT_EQ(press.Answer()["status"], 200);
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(600));
  EXPECT_TRUE(editor->Closed());
  EXPECT_TRUE(panel.ProgressWheel1.Visible());
  browser.Event(panel.SegmentedControl1, "mu");
  browser.Event(panel.SegmentedControl1, "seg", {{"row", 2}});
  ExpectStoredThenAskedAfterTheSettle();
}

TEST_F(LeavingAnEditedTabTest, ATabPickedWithoutAPressAsksTheUnitOnlyAfterItHasSettled) {
  LightUnit& panel = Edited();
  // No press came first, so the pick itself has to close the editor, store the edit and hold back
  // its own question to the unit.
  browser.Event(panel.SegmentedControl1, "seg", {{"row", 2}});
  ExpectStoredThenAskedAfterTheSettle();
  EXPECT_EQ(panel.SelectedSegment, 2);
  EXPECT_EQ(Editor(panel).BtnIndex, 1);
}

TEST_F(LeavingAnEditedTabTest, AnEndingSessionSavesTheEditAtOnce) {
  Edited();
  // With a timeout of zero the sweep finds the session expired and ends it.
  CurrentSession().SetTimeout(std::chrono::seconds(0));
  host.Sweep();  // as the daemon's stop ends every session, with no time for a settle after
  EXPECT_TRUE(CurrentSession().Ended());
  EXPECT_FALSE(editor->Changed);
  EXPECT_NE(LightsFile().find("value=\"80\""), std::string::npos);
  const auto frames = Sim().SettledFrames();
  // One frame only: the edit is stored in the unit and in the file, and no read follows, as no
  // other tab is being opened.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(frames[0].data[1]), units::UnitCommand::StoreDefaultLights);
}

}  // namespace
}  // namespace admintest
