// Switching channels and moving levels and speeds, driven as the browser drives the editor: what
// reaches the store, the labels, the "All Channels" row and the simulated unit.
#include "admin/channel_editor/channel_editor_fixture.h"

namespace admintest {
namespace {

constexpr int K = 251;  // LevelKeep: the channel keeps its level

TEST_F(ChannelEditorTest, TheAllLevelDrivesTheChannelsThatAreOnWithOneFrame) {
  UseUnit({"1,100,10,w", "1,0,0,NO", "0,30,5,w", "1,10,0,r"});
  auto& editor = Editor(0, 4);
  Sim();

  browser.Slide(editor.AllChannelSlider, 200);
  EXPECT_EQ(Ch(1).Attribute("value"), "200");
  EXPECT_EQ(editor.ChannelSlider(0)->Value(), 200);
  EXPECT_EQ(Ch(2).Attribute("value"), "1");  // a relay goes no higher than on
  EXPECT_EQ(Ch(3).Attribute("value"), "30");
  EXPECT_EQ(Ch(4).Attribute("value"), "200");
  EXPECT_EQ(editor.ChannelSliderVal(1)->Text(), "100%");
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "80%");
  // Every channel's kind is written from its popup, off and hidden ones too.
  EXPECT_EQ(Ch(4).Attribute("color"), "r");
  EXPECT_EQ(Ch(12).Attribute("color"), "w");
  EXPECT_TRUE(editor.Changed);
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_EQ(editor.ActiveCtrlIndex, 0);
  const auto frames = SettledFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, Frame(0, {200, 250, K, 200, K, K, K, K, K, K, K, K},
                                  {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ChannelEditorTest, ARowLevelIsStoredPreviewedAndAveragedIntoTheAllLevel) {
  UseUnit({"1,0,0,w", "1,1,0,NC", "0,80,0,w"});
  auto& editor = Editor();
  Sim();

  browser.Slide(*editor.ChannelSlider(0), 125);
  EXPECT_EQ(Ch(1).Attribute("value"), "125");
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "50%");
  // The relay that is on counts as full: (125 + 250) / 2, cut.
  EXPECT_EQ(editor.AllChannelSlider.Value(), 187);
  EXPECT_EQ(editor.AllChannelSliderVal.Text(), "74.8%");
  EXPECT_TRUE(editor.Changed);
  EXPECT_TRUE(editor.SaveOnClose);
  const auto frames = SettledFrames();
  ASSERT_EQ(frames.size(), 1u);
  // A closed NC relay is driven dark.
  EXPECT_EQ(frames[0].data, Frame(0, {125, 0, K, K, K, K, K, K, K, K, K, K}, std::vector<int>(12)));
  EXPECT_EQ(frames[0].PeerIp(), "10.77.0.1");
}

TEST_F(ChannelEditorTest, SpeedsAreStoredAveragedOverAllTwelveRowsAndNeverSent) {
  UseUnit({"1,100,1,w", "1,1,0,NO", "0,30,1,w", "1,50,1,w", "1,50,1,w", "1,50,1,w", "1,50,1,w",
           "1,50,1,w", "1,50,1,w", "1,50,1,w", "1,50,1,w", "1,50,1,w"});
  auto& editor = Editor();
  Sim();

  browser.Slide(*editor.TransSlider(0), 26);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "26");
  EXPECT_EQ(editor.TransSliderVal(0)->Text(), "2.6 sec");
  EXPECT_EQ(editor.AllTransSlider.Value(), 3);  // (26 + 0 + 10 x 1) / 12
  EXPECT_EQ(editor.AllTransSliderVal.Text(), ".3 sec");

  // A relay's speed cannot leave 0.
  browser.Slide(*editor.TransSlider(1), 1);
  EXPECT_EQ(editor.TransSlider(1)->Maximum(), 0);
  EXPECT_EQ(editor.TransSlider(1)->Value(), 0);
  EXPECT_EQ(Ch(2).Attribute("dimspeed"), "0");
  EXPECT_EQ(editor.TransSliderVal(1)->Text(), ".0 sec");

  browser.Slide(editor.AllTransSlider, 40);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "40");
  EXPECT_EQ(Ch(2).Attribute("dimspeed"), "0");
  EXPECT_EQ(Ch(3).Attribute("dimspeed"), "1");  // off: untouched
  EXPECT_EQ(editor.TransSliderVal(0)->Text(), "4.0 sec");
  EXPECT_EQ(editor.AllTransSliderVal.Text(), "4.0 sec");
  EXPECT_TRUE(editor.Changed);
  EXPECT_TRUE(SettledFrames().empty());
}

TEST_F(ChannelEditorTest, SwitchingARowOffAndOn) {
  UseUnit({"1,100,20,w", "0,60,30,w", "1,50,0,w"});
  auto& editor = Editor(0, 3);
  Sim();

  browser.Check(*editor.ChannelCheckBox(0), false);
  EXPECT_EQ(Ch(1).Attribute("state"), "0");
  EXPECT_EQ(Ch(1).Attribute("value"), "100");
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "20");
  EXPECT_FALSE(editor.ChannelSlider(0)->Enabled());
  EXPECT_FALSE(editor.TransSlider(0)->Enabled());
  EXPECT_EQ(editor.ChannelSliderVal(0)->Text(), "Disabled");
  EXPECT_TRUE(editor.Changed);
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_TRUE(SettledFrames().empty());

  // Switched on, the sliders stand at the stored level and speed; as neither moves, nothing
  // is previewed until the level does.
  browser.Check(*editor.ChannelCheckBox(1), true);
  EXPECT_EQ(Ch(2).Attribute("state"), "1");
  EXPECT_TRUE(editor.ChannelSlider(1)->Enabled());
  EXPECT_TRUE(editor.TransSlider(1)->Enabled());
  EXPECT_EQ(editor.ChannelSlider(1)->Value(), 60);
  EXPECT_EQ(editor.TransSlider(1)->Value(), 30);
  EXPECT_TRUE(SettledFrames().empty());
  browser.Slide(*editor.ChannelSlider(1), 61);
  EXPECT_EQ(editor.AllChannelSlider.Value(), 55);  // (61 + 50) / 2
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, Frame(0, {K, 61, 50, K, K, K, K, K, K, K, K, K},
                                  {0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ChannelEditorTest, AllChannelsSwitchesTheShownRowsWithoutSending) {
  UseUnit({"0,100,20,w", "1,50,5,w", "0,70,0,w"});
  auto& editor = Editor(0, 3);
  Sim();

  browser.Check(editor.CheckboxA, true);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Ch(n).Attribute("state"), "1") << n;
  EXPECT_EQ(Ch(4).Attribute("state"), "0");  // a hidden row's box is disabled
  EXPECT_EQ(editor.ChannelSlider(0)->Value(), 100);
  EXPECT_EQ(editor.TransSlider(0)->Value(), 20);
  EXPECT_EQ(Ch(1).Attribute("value"), "100");
  EXPECT_EQ(editor.ActiveCtrlIndex, -10);
  EXPECT_TRUE(editor.Changed);
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_TRUE(SettledFrames().empty());

  browser.Check(editor.CheckboxA, false);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Ch(n).Attribute("state"), "0") << n;
}

// A press on "All Channels" that no change followed (released elsewhere) must not leave later
// edits unstored, unpreviewed and unsaved.
TEST_F(ChannelEditorTest, APressOnAllChannelsWithoutAChangeDoesNotStopLaterEdits) {
  UseUnit({"1,100,0,w", "1,50,0,w"});
  auto& editor = Editor(0, 2);
  Sim();

  browser.Event(editor.CheckboxA, "md");
  browser.Slide(*editor.TransSlider(0), 20);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "20");
  browser.Slide(*editor.ChannelSlider(1), 150);
  EXPECT_EQ(editor.AllChannelSlider.Value(), 125);
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_EQ(Frames(1).size(), 1u);
}

TEST_F(ChannelEditorTest, AnInputTabEditsThatInputsPresetAndPreviewsIt) {
  UseUnit({"1,10,0,w", "1,20,0,w"}, {"0,251,0,w", "1,100,4,w"});
  auto& editor = Editor(3, 2);
  Sim();

  browser.Slide(*editor.ChannelSlider(1), 200);
  browser.Slide(*editor.TransSlider(1), 8);
  EXPECT_EQ(Preset(3, 2).Attribute("value"), "200");
  EXPECT_EQ(Preset(3, 2).Attribute("dimspeed"), "8");
  EXPECT_EQ(Preset(2, 2).Attribute("value"), "100");
  EXPECT_EQ(Ch(2).Attribute("value"), "20");
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data,
            Frame(0, {K, 200, K, K, K, K, K, K, K, K, K, K}, {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace admintest
