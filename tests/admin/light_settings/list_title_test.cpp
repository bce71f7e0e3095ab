// The title bar: renaming in place, the access popup, the add button and the save on close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "light_settings_fixture.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

// The key code of Escape; the tests send 13 for Return.
constexpr int kEscape = 27;

// The tests reach the title bar in two ways: ShowZone opens a real zone view, and ShowSettingTitle
// builds the bar for a setting. Edits change the store in memory at once, while closing the bar
// writes the file if SaveOnClose is set. That is why tests check Attribute and Saved separately
// and call ClearPane between them.
class ListTitleTest : public LightSettingViewTest {
 protected:
  // One key press in the rename field, carrying what the field then holds.
  void Key(admin::ListTitle& title, int key, const std::string& text) {
    // The field's text travels with the key event, so a Return sent this way commits the new name
    // without a separate Type call.
    browser.Event(title.editFld, "key", {{"key", key}}, {{title.editFld.Id(), text}});
  }
};

TEST_F(ListTitleTest, OpensWithTheAccessLevelsAndWritesNothingWhenClosedUnedited) {
  ShowZone(kUpstairs);
  admin::ListTitle& title = Title();
  ASSERT_EQ(title.PopupMenu1.RowCount(), 3);
  EXPECT_EQ(title.PopupMenu1.List(0), "Lighting Controllers");
  EXPECT_EQ(title.PopupMenu1.List(1), "Lighting & Alarm Controllers");
  EXPECT_EQ(title.PopupMenu1.List(2), "Administrators");
  // The tags are the values stored in a record's access attribute; the texts above are just their
  // labels.
  EXPECT_EQ(
      (Strings{title.PopupMenu1.RowTag(0), title.PopupMenu1.RowTag(1), title.PopupMenu1.RowTag(2)}),
      (Strings{"10", "20", "100"}));
  // No stored level keeps the first row; the popup is usable.
  EXPECT_EQ(title.PopupMenu1.ListIndex(), 0);
  EXPECT_TRUE(title.PopupMenu1.Enabled());
  EXPECT_FALSE(title.editFld.Visible());
  EXPECT_FALSE(title.id.Visible());
  EXPECT_EQ(title.Label1.Text(), "Restrict access to:");

  ClearPane();
  EXPECT_FALSE(Saved());
  EXPECT_FALSE(CurrentSession().MyListTitle);
}

TEST_F(ListTitleTest, ShowsTheStoredAccessLevelWithoutWritingIt) {
  ShowZone(kDownstairs);  // access "20"
  // The stored "20" equals the tag of row 1. Selecting that row while opening must not count as an
  // edit, so SaveOnClose stays false.
  EXPECT_EQ(Title().PopupMenu1.ListIndex(), 1);
  EXPECT_FALSE(Title().SaveOnClose);
  EXPECT_EQ(Attribute("//myzones/zone[@id='Z-20250101120000']", "access"), "20");
  ClearPane();
  EXPECT_FALSE(Saved());
}

TEST_F(ListTitleTest, ChoosingAnAccessLevelWritesItsRecordOnlyAndSavesOnClose) {
  struct Case {
    const char* record;
    int row;
    const char* written;  // the record's element
    const char* level;
  };
  const Case cases[] = {
      {kDownstairs, 2, "//myzones/zone[@id='Z-20250101120000']", "100"},
      {kMorning, 1, "//setting[@id='L-20250101120001']", "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    module.LumivantaLightXML = xml::Document::Parse(kSettingsStore);
    // The previous case has saved the file, so it must go first or the check that choosing a level
    // does not save yet would fail.
    std::filesystem::remove(module.LumivantaLightXMLFile);
    // Zone ids start with Z and setting ids with L, which decides how the bar is opened.
    if (c.record[0] == 'Z')
      ShowZone(c.record);
    else
      ShowSettingTitle(c.record);
    browser.Select(Title().PopupMenu1, c.row);
    EXPECT_EQ(Attribute(c.written, "access"), c.level);
    EXPECT_TRUE(Title().SaveOnClose);
    EXPECT_FALSE(Saved());
    // The zone's settings keep their own levels.
    EXPECT_EQ(Attribute("//setting[@id='L-20250101120000']", "access"), "10");

    ClearPane();
    ASSERT_TRUE(Saved());
    EXPECT_EQ(SavedStore().SelectFirst(c.written).Attribute("access"), c.level);
  }
}

struct RenameCase {
  const char* typed;
  bool by_return;    // else by a second click on the name
  const char* name;  // the name committed
  bool saves;        // SaveOnClose afterwards
};

TEST_F(ListTitleTest, RenamingWritesTheRecordAndTheSchedulesThatRunIt) {
  // The first name holds both kinds of quotes and must reach the attributes unchanged. An empty
  // name becomes "Untitled", but two spaces are kept as typed, so names are not trimmed.
  const RenameCase cases[] = {
      {R"(Late "show" it's)", true, R"(Late "show" it's)", true},
      {"", false, "Untitled", true},
      {"  ", true, "  ", true},
      // A name changed without a key press (pasted) is saved too; an unchanged one is not.
      {"Pasted", false, "Pasted", true},
      {"Evening", false, "Evening", false},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.typed);
    module.LumivantaLightXML = xml::Document::Parse(kSettingsStore);
    admin::ListTitle& title = ShowSettingTitle(kEvening);
    browser.Click(title.MyTitle);
    ASSERT_TRUE(title.editFld.Visible());
    EXPECT_EQ(title.editFld.Text(), "Evening");
    if (c.by_return) {
      Key(title, 13, c.typed);
    } else {
      // Type fills the field without a key event, so SaveOnClose then depends on whether the
      // committed name differs from "Evening".
      browser.Type(title.editFld, c.typed);
      browser.Click(title.ImageView1);
    }
    EXPECT_FALSE(title.editFld.Visible());
    EXPECT_EQ(title.MyTitle.Text(), c.name);
    EXPECT_EQ(Attribute("//setting[@id='L-20250101120000']", "name"), c.name);
    EXPECT_EQ(Attribute("//schedule[@setting='L-20250101120000']", "name"), c.name);
    // Schedules are matched by setting id, so the one that runs "Morning" keeps its name.
    EXPECT_EQ(Attribute("//schedule[@setting='L-20250101120001']", "name"), "Morning");
    EXPECT_EQ(title.SaveOnClose, c.saves);
  }
}

TEST_F(ListTitleTest, RenamingAZoneRebuildsTheMenuWithItsNewName) {
  PressArrow(CurrentSession(), "Light Settings");
  ClickRow(CurrentSession(), "• Downstairs");
  admin::ListTitle& title = Title();
  EXPECT_EQ(title.MyTitle.Text(), "Downstairs");
  browser.Click(title.ImageView1);
  Key(title, 13, "Ground floor");

  EXPECT_EQ(Attribute("//myzones/zone[@id='Z-20250101120000']", "name"), "Ground floor");
  EXPECT_EQ(Attribute("//setting[@id='L-20250101120000']", "name"), "Evening");
  const Strings menu = MenuTexts(CurrentSession());
  EXPECT_NE(std::find(menu.begin(), menu.end(), "• Ground floor"), menu.end());
  // Rebuilding the menu drops its selection, although the zone's view remains open.
  EXPECT_EQ(CurrentSession().SelectedMenuItemID, "");
  EXPECT_EQ(CurrentSession().SelectedMenuItemType, 0);
  // The zone's view stays.
  EXPECT_EQ(&Title(), &title);
}

TEST_F(ListTitleTest, AnIdOfAnotherCaseIsAZoneThatMatchesNothing) {
  admin::ListTitle& title = ShowSettingTitle(kEvening);
  // The bar finds its record through this hidden id, so changing it redirects the rename. The
  // lower-case "z" matches no record: the shown name changes, but the store's names do not.
  InSession([&] { title.id.SetText("z-20250101120000"); });
  browser.Click(title.MyTitle);
  Key(title, 13, "Renamed");
  EXPECT_EQ(title.MyTitle.Text(), "Renamed");
  EXPECT_EQ(Attribute("//myzones/zone[@id='Z-20250101120000']", "name"), "Downstairs");
  EXPECT_EQ(Attribute("//setting[@id='L-20250101120000']", "name"), "Evening");
}

TEST_F(ListTitleTest, ARenameLeftOpenIsDroppedButTheKeysStillSave) {
  admin::ListTitle& title = ShowSettingTitle(kEvening);
  browser.Click(title.MyTitle);
  Key(title, 'X', "EveningX");
  // Escape neither closes the field nor undoes the edit. The key presses alone have set
  // SaveOnClose, so closing the bar writes the file with the old name, because no Return or second
  // click committed the new one.
  Key(title, kEscape, "EveningX");
  EXPECT_TRUE(title.editFld.Visible());
  EXPECT_TRUE(title.SaveOnClose);

  ClearPane();
  ASSERT_TRUE(Saved());
  EXPECT_EQ(SavedStore().SelectFirst("//setting[@id='L-20250101120000']").Attribute("name"),
            "Evening");
}

TEST_F(ListTitleTest, LinkingASettingShowsTheZoneAgainAndSavesTheLink) {
  ShowZone(kUpstairs);
  EXPECT_EQ(Title().AddBtn.Caption(), "Add Light Setting to Zone");
  ASSERT_EQ(AddPopupTags(), (Strings{kEvening, kNight}));
  // Row 1 of the popup is "Night", the second of the two settings not yet in the zone.
  browser.Select(Title().AddPopup, 1);
  browser.Click(Title().AddBtn);

  EXPECT_EQ(Rows(), (std::vector<ListedRow>{{kMorning, "Morning", 134}, {kNight, "Night", 210}}));
  EXPECT_EQ(AddPopupTags(), (Strings{kEvening}));
  // The link is already on disk by now, so the bar shown after the click has nothing left to save.
  // Title() is fetched again because the click shows the zone anew.
  EXPECT_FALSE(Title().SaveOnClose);
  ASSERT_TRUE(Saved());
  EXPECT_TRUE(SavedStore().SelectFirst(
      "//setting[@id='L-20250101120002']/zones/zone[@zid='Z-20250101120001']"));
}

TEST_F(ListTitleTest, AddingAUnitOpensTheSettingAgainAndSavesTheCopy) {
  ShowSettingTitle(kNight, {kKitchenMac, kBridgeMac});
  EXPECT_EQ(Title().AddBtn.Caption(), "Add Unit to Light Setting");
  browser.Select(Title().AddPopup, 1);
  browser.Click(Title().AddBtn);

  EXPECT_EQ(opened, (Strings{kNight}));
  // The fixture records the id instead of building the editor, so no new title bar replaces the
  // closed one.
  EXPECT_FALSE(CurrentSession().MyListTitle);
  ASSERT_TRUE(Saved());
  const xml::Node lamp = SavedStore().SelectFirst(
      "//setting[@id='L-20250101120002']/units/unit[@mac='001788fffe000001']/ch1");
  ASSERT_TRUE(lamp);
  // The bridge's lamp has no value in the registry, so "40" is filled in when the unit is copied,
  // while lampid "7" comes from the registry.
  EXPECT_EQ(lamp.Attribute("value"), "40");
  EXPECT_EQ(lamp.Attribute("lampid"), "7");
}

TEST_F(ListTitleTest, AUnitGoneFromTheRegistryAddsNothingButAsksForTheSave) {
  // The popup offers a mac that no registered unit has, as if the unit had been removed after the
  // bar was opened. The click copies nothing and does not reopen the editor, yet it still sets
  // SaveOnClose.
  ShowSettingTitle(kNight, {"00:00:00:00:00:99"});
  browser.Click(Title().AddBtn);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(Title().SaveOnClose);
  EXPECT_FALSE(
      module.LumivantaLightXML.SelectFirst("//setting[@id='L-20250101120002']/units/unit"));
}

TEST_F(ListTitleTest, AnEmptyAddPopupMakesTheButtonDoNothing) {
  ShowSettingTitle(kNight);
  // The button is enabled here, so it is the missing popup selection that stops the click. Unlike
  // the unknown unit above, this leaves SaveOnClose false.
  ASSERT_TRUE(Title().AddBtn.Enabled());
  browser.Click(Title().AddBtn);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(Title().SaveOnClose);
}

}  // namespace
}  // namespace admintest
