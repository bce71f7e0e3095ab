// Names, kinds and wattages of the channels, and what closing the editor stores and saves.
#include <filesystem>

#include "admin/channel_editor/channel_editor_fixture.h"
#include "platform/clock.h"

namespace admintest {
namespace {

constexpr int K = 251;

TEST_F(ChannelEditorTest, RenamingWritesEveryElementOfTheUnitAndSendsNothing) {
  UseUnit({"1,100,0,w", "1,50,0,w", "1,50,0,w", "1,50,0,w"});
  // A copy whose second channel was stored without a name.
  CopyCh(2).FirstChild().Remove();
  auto& editor = Editor(0, 4);
  Sim();

  browser.Click(*editor.EditName(1));
  EXPECT_TRUE(editor.EditChNameFld.Visible());
  EXPECT_EQ(editor.EditChNameFld.Top(), 112);
  EXPECT_EQ(editor.EditChNameFld.Text(), "Channel 2");
  browser.Type(editor.EditChNameFld, "Hall");
  // The pencil of another row commits this rename and moves the field there.
  browser.Click(*editor.EditName(3));
  EXPECT_EQ(Ch(2).Text(), "Hall");
  EXPECT_EQ(CopyCh(2).Text(), "Hall");
  EXPECT_EQ(editor.ChannelCheckBox(1)->Caption(), "Hall");
  EXPECT_EQ(editor.ChannelIndex, 3);
  EXPECT_EQ(editor.EditChNameFld.Top(), 180);
  EXPECT_EQ(editor.EditChNameFld.Text(), "Channel 4");
  // The pencil of the open row commits and hides it.
  browser.Type(editor.EditChNameFld, "Porch");
  browser.Click(*editor.EditName(3));
  EXPECT_EQ(Ch(4).Text(), "Porch");
  EXPECT_FALSE(editor.EditChNameFld.Visible());
  EXPECT_FALSE(editor.SaveOnClose);  // the pencils alone mark nothing

  // Return in an empty field names the channel "Untitled"; any key marks the store for saving.
  browser.Click(*editor.EditName(0));
  browser.Type(editor.EditChNameFld, "");
  browser.PressReturn(editor.EditChNameFld);
  EXPECT_EQ(Ch(1).Text(), "Untitled");
  EXPECT_EQ(CopyCh(1).Text(), "Untitled");
  EXPECT_EQ(editor.ChannelCheckBox(0)->Caption(), "Untitled");
  EXPECT_FALSE(editor.EditChNameFld.Visible());
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_FALSE(editor.Changed);
  // The other unit and the element's other children are left alone.
  EXPECT_EQ(module.LumivantaLightXML.SelectFirst("//unit[@mac='00:11:22:33:44:02']/ch1").Text(),
            "Channel 1");
  EXPECT_EQ(Ch(1).Attribute("value"), "100");
  EXPECT_TRUE(SettledFrames().empty());
}

TEST_F(ChannelEditorTest, ARelayKindGoesToEveryCopyAndPresetAndLimitsTheRow) {
  UseUnit({"1,100,10,w", "1,200,40,w"}, {"1,251,20,w", "1,120,20,w"}, {"1,30,5,w", "1,200,9,w"});
  auto& editor = Editor();
  Sim();

  browser.Select(*editor.ColorPopupMenu(1), 5);  // "NC On/Off - Read the Docs!"
  for (const xml::Node& ch : {Ch(2), CopyCh(2), Preset(1, 2), Preset(3, 2)}) {
    EXPECT_EQ(ch.Attribute("color"), "NC");
    EXPECT_EQ(ch.Attribute("dimspeed"), "0");
  }
  EXPECT_EQ(Ch(2).Attribute("value"), "1");
  EXPECT_EQ(CopyCh(2).Attribute("value"), "1");
  EXPECT_EQ(Preset(1, 2).Attribute("value"), "1");
  EXPECT_EQ(Ch(1).Attribute("color"), "w");
  EXPECT_EQ(CopyCh(1).Attribute("color"), "w");
  EXPECT_EQ(editor.ChannelSlider(1)->Maximum(), 1);
  EXPECT_EQ(editor.ChannelSlider(1)->Value(), 1);
  EXPECT_EQ(editor.TransSlider(1)->Maximum(), 0);
  EXPECT_EQ(editor.TransSlider(1)->Value(), 0);
  EXPECT_EQ(CurrentSession().MouseIsDown, 0);
  EXPECT_TRUE(editor.SaveOnClose);
  // The level's move to on is previewed, the relay lit by its NC kind as off.
  const auto frames = Frames(1);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().data, Frame(0, {100, 0, K, K, K, K, K, K, K, K, K, K},
                                      {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A preset level that keeps the channel as it is stays LevelKeep.
  UseUnit({"1,100,10,w", "1,200,40,w"}, {"1,251,20,w", "1,251,20,w"});
  auto& second = Editor();
  browser.Select(*second.ColorPopupMenu(1), 4);
  EXPECT_EQ(Preset(2, 2).Attribute("value"), "251");
  EXPECT_EQ(Preset(2, 2).Attribute("color"), "NO");
}

// A relay kind on channel 2 must not leave the "All Channels" sliders stuck (the kind handler
// does not use the slider guard as a row index).
TEST_F(ChannelEditorTest, TheAllSlidersStillWorkAfterARelayKindOnTheSecondChannel) {
  UseUnit({"1,100,0,w", "0,0,0,w"});
  auto& editor = Editor(0, 2);
  browser.Select(*editor.ColorPopupMenu(1), 4);
  browser.Slide(editor.AllChannelSlider, 60);
  EXPECT_EQ(Ch(1).Attribute("value"), "60");
  browser.Slide(editor.AllTransSlider, 30);
  EXPECT_EQ(Ch(1).Attribute("dimspeed"), "30");
}

TEST_F(ChannelEditorTest, ADimmerKindRestoresTheRowsRanges) {
  UseUnit({"1,1,0,NO", "1,100,40,w", "0,0,0,w"}, {}, {"1,1,0,NO"});
  auto& editor = Editor(0, 3);
  Sim();

  browser.Select(*editor.ColorPopupMenu(0), 2);  // "Green Dimmer"
  EXPECT_EQ(editor.ChannelSlider(0)->Maximum(), 250);
  EXPECT_EQ(editor.ChannelSlider(0)->Value(), 250);
  EXPECT_EQ(editor.TransSlider(0)->Maximum(), 80);
  EXPECT_EQ(editor.TransSlider(0)->Value(), 10);
  EXPECT_EQ(Ch(1).Attribute("value"), "250");
  EXPECT_EQ(Ch(1).Attribute("color"), "g");
  EXPECT_EQ(CopyCh(1).Attribute("color"), "g");
  EXPECT_EQ(CopyCh(1).Attribute("value"), "1");
  EXPECT_EQ(Preset(1, 1).Attribute("color"), "g");
  EXPECT_TRUE(editor.Changed);
  EXPECT_FALSE(Frames(1).empty());

  // A dimmer to dimmer change sets the speed back to 1 second.
  browser.Select(*editor.ColorPopupMenu(1), 1);
  EXPECT_EQ(editor.TransSlider(1)->Value(), 10);
  EXPECT_EQ(Ch(2).Attribute("dimspeed"), "10");
}

TEST_F(ChannelEditorTest, ADimmerKindOnAnOffChannelOfAUnitWithoutPresetsMarksNothing) {
  UseUnit({"1,100,0,w", "0,0,0,w"});
  for (int n = 1; n <= 3; ++n) Unit().FirstElementChild("btn" + std::to_string(n)).Remove();
  auto& editor = Editor(0, 2);
  browser.Select(*editor.ColorPopupMenu(1), 3);
  EXPECT_EQ(Ch(2).Attribute("color"), "b");
  EXPECT_FALSE(editor.Changed);
  EXPECT_FALSE(editor.SaveOnClose);
}

TEST_F(ChannelEditorTest, SelectionsMadeByCodeChangeNothing) {
  UseUnit({"1,100,0,w"});
  auto& editor = Editor(0, 1);
  const std::string store = module.LumivantaLightXML.ToString();
  InSession([&] {
    editor.ColorPopupMenu(0)->SetListIndex(4);
    editor.WattagePopupMenu(0)->SetListIndex(37);
  });
  EXPECT_EQ(module.LumivantaLightXML.ToString(), store);
  EXPECT_TRUE(editor.WattagePopupMenu(0)->Visible());
  EXPECT_FALSE(editor.SaveOnClose);
}

TEST_F(ChannelEditorTest, WattagesGoToTheRegistrysUnitOnly) {
  UseUnit({"1,100,0,w,7", "1,100,0,w,7"}, {}, {"1,100,0,w,7"});
  auto& editor = Editor(2);

  browser.Select(*editor.WattagePopupMenu(0), 12);
  EXPECT_EQ(Ch(1).Attribute("watt"), "12");
  EXPECT_EQ(CopyCh(1).Attribute("watt"), "7");
  EXPECT_TRUE(editor.SaveOnClose);
  EXPECT_FALSE(editor.Changed);

  // "Custom" puts a field with 72 in the popup's place.
  browser.Select(*editor.WattagePopupMenu(1), 37);
  EXPECT_EQ(Ch(2).Attribute("watt"), "72");
  EXPECT_TRUE(editor.WattFld(1)->Visible());
  EXPECT_EQ(editor.WattFld(1)->Text(), "72");
  EXPECT_FALSE(editor.WattagePopupMenu(1)->Visible());

  // Each key press takes the field's whole number.
  struct Case {
    std::string typed, watt;
  };
  for (const Case& c : {Case{"12.7", "12"}, Case{"150W", "150"}, Case{"abc", "0"},
                        Case{"-3.5", "-3"}, Case{"99999999999999999999", "9223372036854775807"}}) {
    browser.Type(*editor.WattFld(1), c.typed);
    browser.Event(*editor.WattFld(1), "key", {{"key", 48}});
    EXPECT_EQ(editor.WattFld(1)->Text(), c.watt) << c.typed;
    EXPECT_EQ(Ch(2).Attribute("watt"), c.watt) << c.typed;
  }

  // Key by key the handler sees the text with the key in it: a decimal point just typed stays in
  // the field, so the next digit does not join the whole number.
  struct Key {
    std::string text, field, watt;
  };
  for (const Key& k : {Key{"1", "1", "1"}, Key{"12", "12", "12"}, Key{"12.", "12.", "12"},
                       Key{"12.7", "12", "12"}}) {
    browser.Type(*editor.WattFld(1), k.text);
    browser.Event(*editor.WattFld(1), "key", {{"key", static_cast<int>(k.text.back())}});
    EXPECT_EQ(editor.WattFld(1)->Text(), k.field) << k.text;
    EXPECT_EQ(Ch(2).Attribute("watt"), k.watt) << k.text;
  }
}

TEST_F(ChannelEditorTest, ClosingStoresTheEditedLightsInTheUnitThenSaves) {
  struct Case {
    std::int64_t btn_index;
    int level;
    std::string expected;  // the store frame
  };
  const Case cases[] = {
      {0, 80,
       Frame(3, {80, 0, K, K, K, K, K, K, K, K, K, K}, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {2, 90,
       Frame(12, {90, K, K, K, K, K, K, K, K, K, K, K}, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.btn_index);
    UseUnit({"1,100,10,w", "1,1,0,NC", "0,30,0,w"}, {"1,200,5,w", "0,0,0,w"});
    auto& editor = Editor(c.btn_index, 3);
    Sim();
    browser.Slide(*editor.ChannelSlider(0), c.level);
    ASSERT_EQ(Frames(1).size(), 1u);  // the preview
    Sim().Clear();

    const auto start = std::chrono::steady_clock::now();
    Close(editor);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_FALSE(editor.Changed);
    EXPECT_FALSE(editor.SaveOnClose);
    const auto frames = SettledFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, c.expected);
    // The unit keeps the lights, and the file holds the edit.
    const nlohmann::json state = Sim().Sim().State("0");
    const nlohmann::json& stored =
        c.btn_index == 0 ? state["defaults"] : state["presets"][std::to_string(c.btn_index)];
    EXPECT_EQ(stored["levels"][0], c.level);
    EXPECT_NE(LightsFile().find("value=\"" + std::to_string(c.level) + "\""), std::string::npos);
    sim.reset();
  }
}

TEST_F(ChannelEditorTest, ClosingWithOnlyANameEditedSavesWithoutSending) {
  UseUnit({"1,100,10,w"});
  auto& editor = Editor(0, 1);
  Sim();
  browser.Click(*editor.EditName(0));
  browser.Type(editor.EditChNameFld, "Desk");
  browser.PressReturn(editor.EditChNameFld);

  Close(editor);
  EXPECT_NE(LightsFile().find(">Desk</ch1>"), std::string::npos);
  EXPECT_TRUE(SettledFrames().empty());
}

}  // namespace
}  // namespace admintest
