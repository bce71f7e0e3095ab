// The unit view and the light-unit panel in a real admin session: opened as the menu opens it,
// shown and driven as the browser drives it, with a simulated unit on the test LAN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/light_units/light_unit_fixture.h"

namespace admintest {
namespace {

using units::UnitCommand::ReadInputFunctions;

// The reading takes a fixed three characters from the end, so "LED5.1" gives "5.1" and then 51,
// while "LED10.1" gives "0.1" and then 1. A type shorter than three characters, or one whose tail
// isn't numeric, yields 0 instead of an error.
TEST(UnitVersions, FirmwareVersionReadsTheLastThreeCharacters) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"LED5.1", 51}, {"PoE1.0", 10}, {"LED10.1", 1}, {"CCD3.2", 32},
      {"", 0},        {"LEDx.y", 0},  {"5.1", 51},    {"A1", 0}};
  for (const auto& [type, version] : cases)
    EXPECT_EQ(admin::FirmwareVersion(type), version) << type;
}

// The type is split at its dots and the number in the first piece is joined to the second:
// "LED10.1" gives 10 and 1, so 101, where FirmwareVersion gives 1 for the same type. Further
// pieces are dropped, as "LED5.1.7" shows. Without a dot there is no version at all (nullopt),
// which differs from a version of 0 such as "LEDx.1" gives.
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
  // The number of tabs doesn't simply grow with the version: 51 has two tabs, 10 and 31 have
  // eight, 32 and 101 have nine. "LED10.1" also tells the two readings apart, being 101 to
  // TabVersion but 1 to FirmwareVersion.
  const std::vector<Case> cases = {{"LED5.1", {"Status", "Default"}},
                                   {"PoE1.0", eight},
                                   {"CCD3.1", eight},
                                   {"CCD3.2", nine},
                                   {"LED10.1", nine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    UseUnit(c.type);
    // Frames of the previous case are dropped, so the ReadInputFunctions frame found below was
    // sent by this opening.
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

// Two different refusals: with a type that TabVersion can't read, the panel object exists but is
// neither embedded nor sends anything; with a MAC that matches no unit, Open returns null and the
// page stays without children. The second MAC is one character short, so a partial address must
// not match either.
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

// The result is null here, unlike for an unreadable type, where a panel is made and merely not
// embedded.
TEST_F(LightUnitTest, AHueBridgeOfAnyCaseGetsNoLightUnitPanel) {
  UseUnit("HUE");
  EXPECT_EQ(Open(), nullptr);
}

TEST_F(LightUnitTest, OpeningAgainClosesTheFirstPanel) {
  UseUnit("CCD3.2");
  // Returning the held pointer keeps the first panel alive after the session has replaced it, so
  // that its Closed state can still be read below.
  const auto opened = [&] {
    Open();
    return InSession([&] { return CurrentSession().MyLightUnit.Held(); });
  };
  const std::shared_ptr<LightUnit> first = opened();
  const std::shared_ptr<LightUnit> second = opened();
  // Both panels are alive at this point, so unequal pointers really mean two objects and not one
  // address used twice.
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(Embedded(*second));
}

// Being shown selects segment 0 and starts the wheel, but builds neither the status view nor an
// editor. Code that reads these two pointers right after the panel is shown must therefore expect
// null.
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
  // Only an empty name is replaced, by "Untitled"; surrounding spaces are kept as typed, since "
  // Hall " is stored unchanged.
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
    // The unit appears as three elements in the store, and the rename has to reach each of them,
    // not just the one the panel was opened from.
    const auto named = module.LumivantaLightXML.Select("//unit[@name=$n]", {{"n", c.stored}});
    EXPECT_EQ(named.size(), 3u);
    EXPECT_NE(LightsFile().find("name=\"" + c.stored + "\""), std::string::npos);
    const auto menu = MenuTexts(CurrentSession());
    EXPECT_NE(std::find(menu.begin(), menu.end(), "• " + c.stored), menu.end());
    // UseUnit runs once, before the loop, so the name has to be put back for the next pass to find
    // "Kitchen" in the edit field. Only this one element is reset; the next rename writes all
    // three again.
    InSession([&] { Unit().SetAttribute("name", "Kitchen"); });
  }
}

// The same picture both starts and ends the editing: the first click shows the field, a click
// while it is visible commits the text. Until then the store keeps the old name, whatever has been
// typed.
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
  // The 252 rows are the default, the momentary function and 250 delays in steps of ten seconds.
  // Delay code n sits in row n + 1, so code 7 is row 8 and means 70 seconds, and code 250 in row
  // 251 means 2500 seconds, or 41 minutes 40.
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
  // Code 251 breaks the row order: the highest code sits in row 1, ahead of the delays, so the
  // mapping must treat it apart in both directions.
  EXPECT_EQ(admin::InputFunctionRow(51, 251), 1);
  EXPECT_EQ(admin::InputFunctionCode(51, 1), 251);

  // Here a step is a minute and there is no momentary row, which leaves the default plus 250
  // delays. Row and code are then the same number.
  const auto minutes = admin::InputFunctionRows(25);
  ASSERT_EQ(minutes.size(), 251u);
  EXPECT_EQ(minutes[1], "Auto off after 1 minute");
  EXPECT_EQ(minutes[7], "Auto off after 7 minutes");
  EXPECT_EQ(admin::InputFunctionCode(25, 7), 7);
  EXPECT_EQ(admin::InputFunctionRow(29, 5), 5);
  // Versions 10, 20 and 30 offer a single row, whose text lacks the "(default)" of the full list.
  // Their neighbours 21 and 29 already follow the minute rule.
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
  // Two limits are independent: the function popup is enabled where there is more than one row to
  // choose from, while the contact popup and the broadcast box come only with 3.2. "CCD3.1" has
  // the first without the others.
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
    // Filling a popup or check box from code must not pass for a change by the user, so after the
    // showing the press flag is 0, no frame has gone out and the lights file is still empty.
    EXPECT_EQ(InSession([&] { return CurrentSession().MouseIsDown; }), 0);
    EXPECT_TRUE(Sim().SettledFrames().empty());
    EXPECT_EQ(LightsFile(), "");
  }
}

class InputSettingsTest : public LightUnitTest {};

TEST_F(InputSettingsTest, AnInputTabShowsItsSettingsWithoutStoringOrSendingThem) {
  UseUnit("LED5.2");
  LightUnit& panel = OpenShown();
  SettleChain();
  // The attributes are set once the opening's requests are over and before the tab is picked, so
  // the controls can show these values only by reading the store at the pick.
  InSession([&] {
    Input(3).SetAttribute("udp", "1");
    Input(3).SetAttribute("nc", "1");
    Input(3).SetAttribute("delay", "251");
  });
  // Segments 0 and 1 are Status and Default, so input n is segment n + 1 and this is input 3.
  browser.ClickSegment(panel.SegmentedControl1, 4);
  EXPECT_EQ(panel.SelectedSegment, 4);
  EXPECT_TRUE(panel.DelayPopupMenu.Visible());
  EXPECT_TRUE(panel.DelayLabel.Visible());
  // Code 251 is shown as row 1, as InputFunctionRow gives it for the ten-second firmware.
  EXPECT_EQ(panel.DelayPopupMenu.ListIndex(), 1);
  EXPECT_TRUE(panel.UDPCheckBox.Visible());
  EXPECT_TRUE(panel.UDPCheckBox.Value());
  EXPECT_TRUE(panel.NONCPopup.Visible());
  EXPECT_EQ(panel.NONCPopup.ListIndex(), 1);
  EXPECT_EQ(InSession([&] { return CurrentSession().MouseIsDown; }), 0);
  const auto frames = Sim().SettledFrames();
  // The single frame is the read of the stored lights; a setting sent back while the controls were
  // being filled would make it two.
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
  // The frame carries one code for each of the seven inputs, not just the changed one: the third
  // place now holds 251 and the others go along with their own codes.
  EXPECT_EQ(Sent(units::UnitCommand::SetInputFunctions),
            Frame(units::UnitCommand::SetInputFunctions, {1, 2, 251, 4, 5, 6, 0}));
  EXPECT_NE(LightsFile().find("delay=\"251\""), std::string::npos);

  // The last row stores 250, one less than its index, while row 1 above stored 251.
  browser.Select(panel.DelayPopupMenu, 251);
  EXPECT_EQ(Input(3).Attribute("delay"), "250");

  browser.Select(panel.NONCPopup, 1);
  EXPECT_EQ(Input(3).Attribute("nc"), "1");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputContactTypes),
            Frame(units::UnitCommand::SetInputContactTypes, {0, 0, 1, 0, 0, 0, 0}));

  browser.Check(panel.UDPCheckBox, true);
  EXPECT_EQ(Input(3).Attribute("udp"), "1");
  // This frame has eight values. The third is input 3, and the last two are 1 along with it; once
  // the box is cleared, all eight are 0.
  EXPECT_EQ(Sent(units::UnitCommand::SetInputEventBroadcast),
            Frame(units::UnitCommand::SetInputEventBroadcast, {0, 0, 1, 0, 0, 0, 1, 1}));
  // Without this, Sent could find the earlier broadcast frame, which has the same command but
  // other values.
  Sim().Clear();
  browser.Check(panel.UDPCheckBox, false);
  EXPECT_EQ(Input(3).Attribute("udp"), "0");
  EXPECT_EQ(Sent(units::UnitCommand::SetInputEventBroadcast),
            Frame(units::UnitCommand::SetInputEventBroadcast, {0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(InputSettingsTest, MinuteFirmwareStoresTheRowAsTheCode) {
  LightUnit& panel = OnInput(2, "CCD2.5");
  // Row 7 stores 7 here; with the ten-second firmware the same row would store 6.
  browser.Select(panel.DelayPopupMenu, 7);
  EXPECT_EQ(Input(2).Attribute("delay"), "7");
}

// The check box gives up when the input has no element, while a popup still sends the frame for
// all inputs. The choice has nowhere to be stored, so input 1 goes out as 0 although row 1 was
// picked.
TEST_F(InputSettingsTest, AMissingInputElementStillSendsPopupsButNotTheCheckBox) {
  LightUnit& panel = OnInput(1);
  InSession([&] { Input(1).Remove(); });
  // The opposite of the current value is sent, so this is a real change and the silence isn't due
  // to an unchanged box.
  browser.Check(panel.UDPCheckBox, !panel.UDPCheckBox.Value());
  EXPECT_TRUE(Sim().SettledFrames().empty());
  browser.Select(panel.NONCPopup, 1);
  EXPECT_EQ(Sent(units::UnitCommand::SetInputContactTypes),
            Frame(units::UnitCommand::SetInputContactTypes, {0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace admintest
