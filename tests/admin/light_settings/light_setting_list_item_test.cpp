// One row of a light-setting list: trying the setting out, opening it, deleting or unlinking it,
// and reordering by dropping one row onto another.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "light_settings_fixture.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/module_lock.h"
#include "support/lan.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
using Listed = std::vector<ListedRow>;

// Exercises a row through browser events and compares three things afterwards: the store in
// memory, the saved file and the rows now listed. The same delete mark has two meanings: in the
// list of all settings it deletes, and in a zone's view it only removes the link to that zone.
// Deleting, unlinking and moving save at once and list the rows again, while the slider only
// drives the units and leaves the store alone. Tests therefore fetch rows by position after each
// action, unless a stale row is the point.
class LightSettingListItemTest : public LightSettingViewTest {
 protected:
  // A press and release on the delete mark.
  void ClickDelete(std::size_t k) { browser.Click(Row(k).DeleteSet); }

  // The person drags row `from` by its id onto row `onto`; both were shown.
  void Drag(std::size_t from, std::size_t onto) {
    // Both elements are reported as shown before the drop, in the order a browser would do it.
    browser.Event(Row(from).ID, "sh");
    browser.Event(Row(onto), "sh");
    // The id is copied first, because a successful drop lists the rows anew and the dragged one
    // goes away.
    const std::string source = Row(from).ID.Id();
    browser.Event(Row(onto), "dr", {{"src", source}});
  }

  // The two forms let a test compare the order in memory with the order in the saved file.
  Strings StoreOrder() { return StoreOrder(module.LumivantaLightXML); }
  static Strings StoreOrder(const xml::Document& store) {
    Strings ids;
    for (const xml::Node& setting : store.Select("//mysettings/setting"))
      ids.push_back(setting.Attribute("id"));
    return ids;
  }
};

TEST(LevelPercentText, IsTheLevelAsAPercentWithAtMostOneDecimal) {
  // Full level is 250, so one step is 0.4%: level 3 gives 1.2%. A whole percentage drops its
  // decimal, as 125 gives "50%".
  const std::pair<int, const char*> cases[] = {{0, "0%"},    {1, "0.4%"},  {3, "1.2%"},
                                               {7, "2.8%"},  {125, "50%"}, {249, "99.6%"},
                                               {250, "100%"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(admin::LevelPercentText(level), text) << level;
}

// Kept apart from the other row tests so that only the slider test runs a unit socket.
class RowSliderTest : public LightSettingListItemTest {
 protected:
  RunningUnitSocket unit_socket{module};
};

TEST_F(RowSliderTest, TheSliderTriesTheSettingOutOnItsUnitsAndStoresNothing) {
  ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
  const std::string ip = testsupport::LanIps()[0];
  // Address, port and MAC equal those of the unit copy below, so the setting's frames reach this
  // simulator.
  testsupport::LightUnitSim sim(
      nlohmann::json{{"units", {{{"ip", ip}, {"port", 1000}, {"mac", "00AA11BB22CC"}}}}});
  // A unit copy takes all twelve channels: two on, the others not part of the setting.
  std::string copy = R"(<units><unit mac="00AA11BB22CC" ip=")" + ip +
                     R"(" port="1000" type="LED5.1" channels="12">)"
                     R"(<ch1 color="w" value="250" dimspeed="5" state="1">A</ch1>)"
                     R"(<ch2 color="w" value="100" dimspeed="5" state="1">B</ch2>)";
  for (int ch = 3; ch <= 12; ++ch)
    copy += "<ch" + std::to_string(ch) + R"( color="w" value="251" dimspeed="5" state="0"/>)";
  copy += "</unit></units>";
  // The simulated unit's copy takes the place of Evening's empty unit list; the zone link is
  // dropped with it.
  module.LumivantaLightXML = xml::Document::Parse(
      StoreWith(R"(<setting id="L-20250101120000" name="Evening" access="10"><zones>)"
                R"(<zone zid="Z-20250101120000"/></zones><units/>)",
                R"(<setting id="L-20250101120000" name="Evening" access="10">)" + copy));
  const std::string before = module.LumivantaLightXML.ToString();
  ShowAll();

  // 125 of 250 is half, and each channel's own value is scaled by it: 250 becomes 125 and 100
  // becomes 50.
  browser.Slide(Row(0).Slider1, 125);
  EXPECT_EQ(Row(0).SliderVal.Text(), "50%");
  const auto frame =
      sim.WaitFor([](const testsupport::SimRecord& r) { return r.received && r.socket == "cmd"; },
                  std::chrono::seconds(2));
  ASSERT_TRUE(frame);
  // The frame has arrived, but its levels are read only after the simulator has caught up.
  sim.Sync();
  const auto levels = sim.State("0")["levels"];
  EXPECT_EQ(levels[0], 125);
  EXPECT_EQ(levels[1], 50);

  browser.Slide(Row(0).Slider1, 0);
  EXPECT_EQ(Row(0).SliderVal.Text(), "0%");
  sim.Sync();
  EXPECT_EQ(sim.State("0")["levels"][0], 0);
  // Trying a setting out must not change its stored levels, neither in memory nor, as the next
  // check shows, by saving the file.
  EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  EXPECT_FALSE(Saved());
}

TEST_F(LightSettingListItemTest, TheIconOpensTheSetting) {
  ShowAll();
  // The press raises the wheel and the release opens the setting, so the two are sent apart to see
  // the wheel in between.
  browser.Event(Row(1).ImageView1, "md");
  EXPECT_TRUE(CurrentPage().ProgressWheelWin.Visible());
  browser.Event(Row(1).ImageView1, "mu");
  EXPECT_EQ(opened, (Strings{kMorning}));
  // Opening a setting clears the list it was chosen from.
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(CurrentPage().ProgressWheelWin.Visible());
}

TEST_F(LightSettingListItemTest, TheMarkDeletesInTheListOfAllSettings) {
  ShowAll();
  browser.Event(Row(0).DeleteSet, "md");
  EXPECT_TRUE(CurrentPage().ProgressWheelWin.Visible());
  browser.Event(Row(0).DeleteSet, "mu");

  // The remaining rows close up from the top, 76 apart.
  EXPECT_EQ(Rows(), (Listed{{kMorning, "Morning", 0}, {kNight, "Night", 76}}));
  EXPECT_FALSE(CurrentPage().ProgressWheelWin.Visible());
  ASSERT_TRUE(Saved());
  const xml::Document saved = SavedStore();
  EXPECT_FALSE(saved.SelectFirst("//setting[@id='L-20250101120000']"));
  // The deleted setting's schedule goes with it, so none is left pointing at a missing setting;
  // Morning's stays.
  EXPECT_FALSE(saved.SelectFirst("//schedule[@setting='L-20250101120000']"));
  EXPECT_TRUE(saved.SelectFirst("//schedule[@setting='L-20250101120001']"));
}

TEST_F(LightSettingListItemTest, TheMarkOnlyUnlinksInAZoneView) {
  ShowZone(kDownstairs);
  ClickDelete(1);  // Morning, also in Upstairs

  // Rows in a zone's view start at 134, below the title bar.
  EXPECT_EQ(Rows(), (Listed{{kEvening, "Evening", 134}}));
  // The unlinked setting can be added again at once, listed in store order ahead of Night.
  EXPECT_EQ(AddPopupTags(), (Strings{kMorning, kNight}));
  ASSERT_TRUE(Saved());
  const xml::Document saved = SavedStore();
  EXPECT_TRUE(saved.SelectFirst("//setting[@id='L-20250101120001']"));
  EXPECT_FALSE(saved.SelectFirst("//setting[@id='L-20250101120001']/zones/zone[@zid='" +
                                 std::string(kDownstairs) + "']"));
  // Only this zone's link goes. The setting, its link to the other zone and its schedule all stay.
  EXPECT_TRUE(saved.SelectFirst("//setting[@id='L-20250101120001']/zones/zone[@zid='" +
                                std::string(kUpstairs) + "']"));
  EXPECT_TRUE(saved.SelectFirst("//schedule[@setting='L-20250101120001']"));
}

TEST_F(LightSettingListItemTest, AZoneViewsMarkStillUnlinksAfterTheMenuWasRebuilt) {
  auto& session = CurrentSession();
  PressArrow(session, "Light Settings");
  ClickRow(session, "• Downstairs");
  // Renaming the zone rebuilds the menu, which resets its selection.
  browser.Click(Title().MyTitle);
  // Key 13 is Enter, which commits the name; the last argument carries the text typed into the
  // field.
  browser.Event(Title().editFld, "key", {{"key", 13}}, {{Title().editFld.Id(), "Ground floor"}});
  // Checks the premise: with no menu row selected, the mark has to know its mode from somewhere
  // else. Taken from the selection, the click below could delete Morning outright.
  ASSERT_EQ(session.SelectedMenuItemID, "");

  ClickDelete(1);
  EXPECT_TRUE(module.LumivantaLightXML.SelectFirst("//setting[@id='L-20250101120001']"));
  EXPECT_EQ(Rows(), (Listed{{kEvening, "Evening", 134}}));
  EXPECT_EQ(Title().MyTitle.Text(), "Ground floor");
}

TEST_F(LightSettingListItemTest, TheModeFollowsTheLastMenuRowClicked) {
  auto& session = CurrentSession();
  PressArrow(session, "Light Settings");
  ClickRow(session, "• Downstairs");
  // The zone was clicked first and the parent row last, so the mark must delete and not unlink.
  ClickRow(session, "Light Settings");
  ClickDelete(0);
  EXPECT_FALSE(module.LumivantaLightXML.SelectFirst("//setting[@id='L-20250101120000']"));
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(LightSettingListItemTest, ARowWhoseSettingAnotherSessionDeletedActsInVain) {
  ShowAll();
  const std::shared_ptr<Session> other = Open();
  {
    // This listing is built outside the browser helpers, so the test makes the other session
    // current and takes the module lock itself. Both end with the block, before this session's
    // click.
    ui::Session::Scope scope(other.get());
    platform::ModuleLock lock;
    Page(*other).ListLightSettings();
  }
  // The other session's list is not rebuilt by the deletion here, so its first row still stands
  // for Evening.
  admin::LightSettingListItem& stale = other->MyLightSettingListItems[0];
  ClickDelete(0);  // Evening, in this session
  ASSERT_FALSE(module.LumivantaLightXML.SelectFirst("//setting[@id='L-20250101120000']"));

  browser.Slide(stale.Slider1, 125);
  // The percentage follows the slider even though there is no setting left to try out.
  EXPECT_EQ(stale.SliderVal.Text(), "50%");
  browser.Click(stale.DeleteSet);
  EXPECT_FALSE(other->Ended());
  // The vain delete still refreshes the other session's list, which now shows the two settings
  // left.
  EXPECT_EQ(other->MyLightSettingListItems.size(), 2u);
  EXPECT_EQ(StoreOrder(), (Strings{kMorning, kNight}));
  EXPECT_EQ(StoreOrder(SavedStore()), (Strings{kMorning, kNight}));
}

TEST_F(LightSettingListItemTest, DroppingARowPutsItsSettingAboveTheTarget) {
  struct Case {
    std::size_t from, onto;
    Strings order;
  };
  // The dragged setting is taken out first and then put in directly above the target. Moving
  // Evening onto Night leaves Morning, Night and then gives Morning, Evening, Night.
  const Case cases[] = {
      {0, 2, {kMorning, kEvening, kNight}},  // onto the last row: second to last
      {2, 0, {kNight, kEvening, kMorning}},
      {1, 1, {kEvening, kMorning, kNight}},  // onto itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " onto " << c.onto);
    module.LumivantaLightXML = xml::Document::Parse(kSettingsStore);
    // The previous case's file would make Saved() true, so it is removed along with resetting the
    // store.
    std::filesystem::remove(module.LumivantaLightXMLFile);
    ShowAll();
    Drag(c.from, c.onto);
    EXPECT_EQ(StoreOrder(), c.order);
    ASSERT_EQ(Rows().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(Rows()[k].id, c.order[k]);
    // A move is saved by the reorder itself.
    const bool moved = c.from != c.onto;
    // Dropping a row onto itself leaves the order alone and writes no file.
    ASSERT_EQ(Saved(), moved);
    if (moved) {
      EXPECT_EQ(StoreOrder(SavedStore()), c.order);
    }
  }
}

TEST_F(LightSettingListItemTest, ADropInAZoneViewReordersTheStoreAndShowsTheZoneAgain) {
  ShowZone(kDownstairs);
  Drag(1, 0);
  // The zone lists only two settings, but the move applies to the order of the whole store; Night,
  // outside the zone, keeps its place.
  EXPECT_EQ(StoreOrder(), (Strings{kMorning, kEvening, kNight}));
  // The second row stands at 134 + 76 = 210.
  EXPECT_EQ(Rows(), (Listed{{kMorning, "Morning", 134}, {kEvening, "Evening", 210}}));
  EXPECT_TRUE(CurrentSession().MyListTitle);
}

TEST_F(LightSettingListItemTest, ADropOfSomethingElseChangesNothing) {
  ShowAll();
  // Kept to compare with the row held after the drop: the same object means the list was not
  // rebuilt.
  const auto first = CurrentSession().MyLightSettingListItems.Held(0);
  browser.Event(Row(1), "sh");
  // The slider is no drag source: the row is handed nothing.
  browser.Event(Row(1), "dr", {{"src", Row(0).Slider1.Id()}});
  EXPECT_EQ(StoreOrder(), (Strings{kEvening, kMorning, kNight}));
  EXPECT_EQ(CurrentSession().MyLightSettingListItems.Held(0), first);
  EXPECT_FALSE(Saved());
}

}  // namespace
}  // namespace admintest
