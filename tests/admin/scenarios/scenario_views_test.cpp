// The scenario list and editor in a real admin session: opened from the menu and the page's add
// icon, driven through the host as the browser drives them, checked against the lights store,
// its file and the scenario players.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/scenarios/scenario_list_item.h"
#include "admin/scenarios/scenario_manager.h"
#include "admin/scenarios/scenario_views.h"
#include "admin/view_fixture.h"
#include "core/record_id.h"
#include "platform/event_loop.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
using Mode = platform::Timer::Mode;

// Checks the scenario list and editor against a small store whose records include awkward ones: an
// event naming a missing setting, a setting id in lower case, and a scenario with no name or
// events. The fixture parses this store, makes the players from it and offers helpers that open
// the list or the editor; the tests then compare the controls with the store, the saved file and
// the players. Edits in the editor reach the store in memory and the players at once, but the file
// only when the editor closes, while a delete in the list writes the file straight away.
constexpr const char* kStore = R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units/></myunits>
<mysettings>
<setting id="L-20250101120000" name="Evening"/>
<setting id="L-20250101120001" name="Morning"/>
</mysettings><myschedules/><myzones/>
<myscenarios>
<scenario id="S-20250101120000" name="Wake" period="1000" loops="0" dur="5"><event offset="0" t_id="L-20250101120000" dim="250"/><event offset="5" t_id="L-20250101120001" dim="125"/><event offset="3" t_id="L-19990101000000"/></scenario>
<scenario id="S-20250101120001" name="Party" period="60000" loops="7" dur="2"><event offset="1" t_id="l-20250101120001" dim="1"/></scenario>
<scenario id="S-20250101120002" period="500" loops="25" dur="1"/>
</myscenarios></LumivantaLight>)";

class ScenarioViewTest : public ViewTest {
 protected:
  ScenarioViewTest() {
    admin::InstallScenarioViews(services->Views);
    module.LumivantaLightXML = xml::Document::Parse(kStore);
    // Needs the store parsed above, since the three players are made from its three scenarios.
    LumivantaModule::CreateScenarioPlayers(module, loop);
  }
  // The loop member is destroyed before the base class, so the players that were given this loop
  // have to be dropped first.
  ~ScenarioViewTest() override { module.MyScenarioTimers.reset(); }

  // Choosing the menu row shows the list anew and leaves an editor that was open.
  admin::LumivantaAdminPage& ScenarioList() {
    ClickRow(CurrentSession(), "Scenarios");
    return CurrentPage();
  }
  // Look a row up again after each click: a delete rebuilds the rows and opening the editor
  // empties them, so a kept reference may dangle.
  admin::ScenarioListItem& ListRow(std::size_t i) {
    return CurrentSession().MyScenarioListItems[i];
  }
  // The editor must be open when this is called, as the slot is dereferenced directly.
  admin::ScenarioManager& Editor() { return *CurrentSession().MyScenarioManager; }
  // The editor as the row's icon opens it.
  admin::ScenarioManager& OpenEditor(std::size_t row) {
    ScenarioList();
    browser.Event(ListRow(row).ImageView1, "md");
    return Editor();
  }
  // Goes by way of the list, whose page shows the add icon; on the way an editor still open is
  // closed, which saves its changes.
  admin::ScenarioManager& NewEditor() {
    Click(CurrentSession(), ScenarioList().AddToList);
    return Editor();
  }
  // Leaving through the menu is what closes the editor, and the store file is written then if the
  // editor changed anything.
  void CloseEditor() { ClickRow(CurrentSession(), "Scenarios"); }

  // Gives a node that tests as false when no scenario has the id.
  xml::Node Scenario(const std::string& id) {
    return module.LumivantaLightXML.FirstElement("//myscenarios/scenario", "id", id);
  }
  // Returns the attribute text in document order, neither sorted nor converted, so the checks see
  // offsets just as they were stored.
  Strings Offsets(const std::string& id) {
    Strings offsets;
    for (const xml::Node& event : Scenario(id).ElementChildren())
      offsets.push_back(event.Attribute("offset"));
    return offsets;
  }
  Strings PlayerIds() {
    Strings ids;
    for (const auto& player : *module.MyScenarioTimers) ids.push_back(player->ID);
    return ids;
  }
  // The three columns are the setting's name, the offset and the dim level in percent.
  static Strings Cells(const ui::ListBox& list, int row) {
    return {list.Cell(row, 0), list.Cell(row, 1), list.Cell(row, 2)};
  }

  // No test runs this loop; the checks read a player's mode, period and loop count and do not wait
  // for it to fire.
  platform::EventLoop loop{1};
};

// --- the list ---

TEST_F(ScenarioViewTest, TheScenariosRowListsEveryScenarioAsAPaneWideRowInStoreOrder) {
  auto& page = ScenarioList();
  auto& rows = CurrentSession().MyScenarioListItems;
  ASSERT_EQ(rows.size(), 3u);
  // The third scenario has no name attribute and shows an empty name.
  const Strings names = {"Wake", "Party", ""};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].SettingName.Text(), names[i]);
    EXPECT_EQ(rows[i].ID.Text(), "S-2025010112000" + std::to_string(i));
    // Rows stack without gaps, with tops at 0, 76 and 152.
    EXPECT_EQ(rows[i].Top(), 76 * static_cast<int>(i));
    EXPECT_EQ(rows[i].Width(), page.CC2.Width());
    EXPECT_EQ(rows[i].Height(), 76);
  }
  EXPECT_TRUE(page.AddToList.Visible());
  EXPECT_EQ(rows[0].DeleteSet.HelpTag(), "Delete Scenario");
}

TEST_F(ScenarioViewTest, APressOnARowPlaysItAndTheIconOpensItInTheEditor) {
  ScenarioList();
  Click(CurrentSession(), ListRow(1).ID);
  EXPECT_TRUE(module.MyScenarioTimers->IsPlaying("S-20250101120001"));
  EXPECT_EQ(module.MyScenarioTimers->Find("S-20250101120001")->Period(), 60000);
  EXPECT_FALSE(module.MyScenarioTimers->IsPlaying("S-20250101120000"));

  browser.Event(ListRow(0).ImageView1, "md");
  // The editor takes the list's place, so the rows are gone once it is open.
  EXPECT_TRUE(CurrentSession().MyScenarioListItems.empty());
  ASSERT_TRUE(CurrentSession().MyScenarioManager);
  EXPECT_EQ(Editor().ID.Text(), "S-20250101120000");
  EXPECT_EQ(Editor().ScenarioNameField.Text(), "Wake");
}

TEST_F(ScenarioViewTest, DeletingTakesTheScenarioAndItsPlayerAwayWhileAnotherKeepsPlaying) {
  ScenarioList();
  // The last scenario plays while the first is deleted: its player moves from third to second
  // place and must keep its mode.
  Click(CurrentSession(), ListRow(2).ID);
  Click(CurrentSession(), ListRow(0).ID);
  Click(CurrentSession(), ListRow(0).DeleteSet);

  EXPECT_FALSE(Scenario("S-20250101120000"));
  EXPECT_EQ(LightsFile().find("S-20250101120000"), std::string::npos);
  EXPECT_NE(LightsFile().find("S-20250101120002"), std::string::npos);
  EXPECT_EQ(PlayerIds(), (Strings{"S-20250101120001", "S-20250101120002"}));
  EXPECT_TRUE(module.MyScenarioTimers->IsPlaying("S-20250101120002"));
  ASSERT_EQ(CurrentSession().MyScenarioListItems.size(), 2u);
  EXPECT_EQ(ListRow(0).SettingName.Text(), "Party");

  // The remaining scenarios still reach their own players.
  LumivantaModule::StopLumivantaLightScenario(module, "S-20250101120002");
  EXPECT_FALSE(module.MyScenarioTimers->IsPlaying("S-20250101120002"));
  Click(CurrentSession(), ListRow(0).ID);
  EXPECT_TRUE(module.MyScenarioTimers->IsPlaying("S-20250101120001"));
}

TEST_F(ScenarioViewTest, DeletingARowWhoseScenarioIsGoneStillSavesAndRebuilds) {
  ScenarioList();
  // The record leaves the store while the list still shows its row, so the delete below finds
  // nothing to remove.
  InSession([&] { Scenario("S-20250101120001").Remove(); });
  Click(CurrentSession(), ListRow(1).DeleteSet);
  EXPECT_EQ(CurrentSession().MyScenarioListItems.size(), 2u);
  EXPECT_NE(LightsFile().find("S-20250101120000"), std::string::npos);
  EXPECT_EQ(LightsFile().find("S-20250101120001"), std::string::npos);
}

// --- the editor's view ---

TEST_F(ScenarioViewTest, TheAddIconOpensTheEditorOfANewScenario) {
  auto& view = NewEditor();
  EXPECT_EQ(view.ID.Text(), "");
  EXPECT_EQ(view.ScenarioNameField.Text(), "");
  EXPECT_EQ(view.TimeScalePopup.Text(), "seconds");
  EXPECT_EQ(view.LoopPopup.Text(), "Do not loop scenario");
  EXPECT_EQ(view.LoopPopup.RowCount(), 25);
  EXPECT_EQ(view.LoopPopup.List(24), "Loop scenario 3600 times");
  EXPECT_EQ(view.SettingPopup.Text(), "Evening");
  EXPECT_EQ(view.Dimleveltxt.Text(), "Dim level 100%");
  EXPECT_EQ(view.dimSlider.Value(), 250);
  EXPECT_EQ(view.OffsetField.Text(), "");
  EXPECT_EQ(view.timetxt.Text(), "seconds");
  EXPECT_EQ(view.EventsListBox.RowCount(), 0);
  EXPECT_EQ(view.Label7.Text(), "");
  // Button3 saves and Button1 deletes the chosen event, so both wait for one; Button2 adds and
  // works from the start.
  EXPECT_FALSE(view.Button3.Enabled());
  EXPECT_FALSE(view.Button1.Enabled());
  EXPECT_TRUE(view.Button2.Enabled());
  CloseEditor();
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
}

TEST_F(ScenarioViewTest, OpeningShowsTheStoredEventsTimeUnitAndLoops) {
  auto& wake = OpenEditor(0);
  ASSERT_EQ(wake.EventsListBox.RowCount(), 3);
  EXPECT_EQ(Cells(wake.EventsListBox, 0), (Strings{"Evening", "0", "100%"}));
  EXPECT_EQ(Cells(wake.EventsListBox, 1), (Strings{"Morning", "5", "50%"}));
  // The event has no dim attribute, which shows as 0%.
  EXPECT_EQ(Cells(wake.EventsListBox, 2), (Strings{"! Light setting does not exist !", "3", "0%"}));
  EXPECT_EQ(wake.TimeScalePopup.Text(), "seconds");
  CloseEditor();
  // Nothing changed: the store is not written.
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));

  // A t_id is matched exactly: "l-..." names no setting.
  auto& party = OpenEditor(1);
  EXPECT_EQ(Cells(party.EventsListBox, 0),
            (Strings{"! Light setting does not exist !", "1", "0.4%"}));
  EXPECT_EQ(party.TimeScalePopup.Text(), "Minutes");
  EXPECT_EQ(party.LoopPopup.Text(), "Loop scenario 7 times");
  EXPECT_EQ(party.timetxt.Text(), "minutes");
  // Seven loops mean eight runs: 8 x 2 units x 60000 ms is 960000 ms, or 16 minutes.
  EXPECT_EQ(party.Label7.Text(), "Light scenario duration is 00:16:00.00");
  EXPECT_EQ(module.MyScenarioTimers->Find("S-20250101120001")->loops, 7);
  CloseEditor();
  // Selecting the stored rows wrote them back: the store is saved.
  EXPECT_NE(LightsFile().find("S-20250101120001"), std::string::npos);

  // Values that no row offers leave the rows as they are.
  auto& unnamed = OpenEditor(2);
  // The stored period of 500 and the 25 loops match no row, so both popups show what a new
  // scenario shows.
  EXPECT_EQ(unnamed.TimeScalePopup.Text(), "seconds");
  EXPECT_EQ(unnamed.LoopPopup.Text(), "Do not loop scenario");
}

// Hundredths are cut, not rounded, so 1995 ms gives 01.99. Hours run on past 24: 360000000 ms
// gives 100:00:00.00.
TEST(ScenarioDuration, IsHoursMinutesSecondsAndCutHundredths) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00:00:00.00"},          {90000, "00:01:30.00"}, {3723450, "01:02:03.45"},
      {360000000, "100:00:00.00"}, {1995, "00:00:01.99"},  {15000, "00:00:15.00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(admin::FormatDuration(ms), text) << ms;
}

// --- editing events ---

TEST_F(ScenarioViewTest, TheFirstEventStoresANewScenarioWithItsPlayer) {
  constexpr std::time_t kNow = 1797325507;
  // Ids are made from the wall clock, so it is held still to make them predictable; this also
  // forces the clash tried further down.
  platform::ScopedWallClock clock([] { return platform::ToLocal(kNow); });
  const std::string id = "S-" + LumivantaModule::RecordTime(platform::ToLocal(kNow));
  // An id already in use moves on by one second.
  const std::string next = "S-" + LumivantaModule::RecordTime(platform::ToLocal(kNow + 1));
  auto& view = NewEditor();
  browser.Type(view.ScenarioNameField, "Dusk");
  browser.Select(view.SettingPopup, 1);
  browser.Slide(view.dimSlider, 125);
  EXPECT_EQ(view.Dimleveltxt.Text(), "Dim level 50%");
  browser.Click(view.Button2);

  EXPECT_EQ(view.ID.Text(), id);
  const xml::Node dusk = Scenario(id);
  ASSERT_TRUE(dusk);
  EXPECT_NE(module.LumivantaLightXML.ToString().find(
                R"(<scenario id=")" + id +
                R"(" name="Dusk" period="1000" loops="0" dur="0">)"
                R"(<event offset="0" t_id="L-20250101120001" dim="125"/></scenario>)"),
            std::string::npos);
  // The empty offset was stored as 0, and the field then moves on by one for the next event.
  EXPECT_EQ(view.OffsetField.Text(), "1");
  EXPECT_EQ(view.EventsListBox.RowCount(), 1);
  EXPECT_EQ(PlayerIds().back(), id);
  // The player is created along with the scenario but not started.
  EXPECT_EQ(module.MyScenarioTimers->Find(id)->GetMode(), Mode::Off);
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));

  // A second new scenario in the same second gets an id of its own.
  auto& second = NewEditor();
  EXPECT_NE(LightsFile().find("Dusk"), std::string::npos);
  browser.Type(second.OffsetField, "2.7");
  browser.Click(second.Button2);
  EXPECT_EQ(second.ID.Text(), next);
  // The first event's offset becomes dur as typed, without the cut and the extra one that an add
  // to a stored scenario applies.
  EXPECT_EQ(Scenario(next).Attribute("dur"), "2.7");
  EXPECT_EQ(second.OffsetField.Text(), "3.7");
}

TEST_F(ScenarioViewTest, AddSaveAndDeleteKeepTheirOwnDurationRules) {
  auto& view = OpenEditor(0);
  browser.Type(view.OffsetField, "2");
  browser.Click(view.Button2);
  // The new event goes to the end, not into offset order.
  EXPECT_EQ(Offsets("S-20250101120000"), (Strings{"0", "5", "3", "2"}));
  // An add sets dur to the highest offset plus one, here 5 + 1.
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("dur"), "6");
  EXPECT_EQ(view.Label7.Text(), "Light scenario duration is 00:00:06.00");
  EXPECT_EQ(view.OffsetField.Text(), "3");

  browser.ClickCell(view.EventsListBox, 1, 0);
  EXPECT_EQ(view.SettingPopup.Text(), "Morning");
  EXPECT_EQ(view.OffsetField.Text(), "5");
  EXPECT_EQ(view.dimSlider.Value(), 125);
  EXPECT_TRUE(view.Button3.Enabled());
  EXPECT_TRUE(view.Button1.Enabled());
  browser.Slide(view.dimSlider, 1);
  browser.Click(view.Button3);
  // A save sets dur to the highest offset itself, so 6 falls back to 5.
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("dur"), "5");
  EXPECT_EQ(Cells(view.EventsListBox, 1), (Strings{"Morning", "5", "0.4%"}));
  EXPECT_FALSE(view.Button3.Enabled());

  // The save left Button3 disabled, so the row is clicked again before Button1 deletes its event.
  browser.ClickCell(view.EventsListBox, 1, 0);
  browser.Click(view.Button1);
  EXPECT_EQ(Offsets("S-20250101120000"), (Strings{"0", "3", "2"}));
  // After the delete dur is still 5, though the highest offset left is 3.
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("dur"), "5");
  EXPECT_FALSE(view.Button1.Enabled());

  // Offsets are stored as typed and cut for the duration; an odd one neither crashes nor counts.
  for (const char* offset : {"-4", "1e30", "05"}) {
    browser.Type(view.OffsetField, offset);
    browser.Click(view.Button2);
  }
  EXPECT_EQ(Offsets("S-20250101120000"), (Strings{"0", "3", "2", "-4", "1e30", "05"}));
  // The offset 1e30 counts as 10 to the 18th, and the add rule puts one on top.
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("dur"), "1000000000000000001");
  CloseEditor();
  EXPECT_NE(LightsFile().find(R"(offset="05")"), std::string::npos);
}

TEST_F(ScenarioViewTest, SelectingAnEventOfAMissingSettingKeepsTheSettingRow) {
  auto& view = OpenEditor(0);
  // Moves off the first row, so that a reset to Evening would be noticed.
  browser.Select(view.SettingPopup, 1);
  browser.ClickCell(view.EventsListBox, 2, 1);
  EXPECT_EQ(view.SettingPopup.Text(), "Morning");
  EXPECT_EQ(view.dimSlider.Value(), 0);
  EXPECT_EQ(view.Dimleveltxt.Text(), "Dim level 0%");
}

TEST_F(ScenarioViewTest, WithoutLightSettingsNothingIsStored) {
  // The settings go before the editor opens, so its popup has no row to offer.
  InSession([&] {
    for (const xml::Node& setting : module.LumivantaLightXML.Elements("//mysettings/setting"))
      setting.Remove();
  });
  auto& view = NewEditor();
  EXPECT_EQ(view.SettingPopup.RowCount(), 0);
  const auto answer = browser.Click(view.Button2);
  // The answer to the click carries the message, while the id, the store and the players stay as
  // they were.
  EXPECT_NE(answer.dump().find("create a light setting first"), std::string::npos) << answer;
  EXPECT_EQ(view.ID.Text(), "");
  EXPECT_EQ(module.LumivantaLightXML.Elements("//myscenarios/scenario").size(), 3u);
  EXPECT_EQ(module.MyScenarioTimers->size(), 3u);
}

TEST_F(ScenarioViewTest, TimeUnitAndLoopsRetuneAPlayingScenarioAtOnce) {
  ScenarioList();
  // Playing starts before the editor opens, so the changes below act on a running player.
  Click(CurrentSession(), ListRow(0).ID);
  auto& view = OpenEditor(0);
  // The reference serves the whole test because retuning changes this player and does not replace
  // it.
  scheduler::ScenarioTimer& player = *module.MyScenarioTimers->Find("S-20250101120000");
  ASSERT_EQ(player.GetMode(), Mode::Multiple);

  // Row 1 is a tenth of a second, so the period drops from 1000 to 100 ms.
  browser.Select(view.TimeScalePopup, 1);
  EXPECT_EQ(view.timetxt.Text(), "1/10 second");
  EXPECT_EQ(player.Period(), 100);
  browser.Select(view.LoopPopup, 22);
  EXPECT_EQ(player.loops, 100);
  // Still playing: a new period or loop count must not stop the player.
  EXPECT_EQ(player.GetMode(), Mode::Multiple);
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("period"), "100");
  EXPECT_EQ(Scenario("S-20250101120000").Attribute("loops"), "100");
  // One run plus 100 loops: 101 x 5 units x 100 ms is 50500 ms.
  EXPECT_EQ(view.Label7.Text(), "Light scenario duration is 00:00:50.50");
  CloseEditor();
  EXPECT_NE(LightsFile().find(R"(period="100" loops="100")"), std::string::npos);
}

TEST_F(ScenarioViewTest, ANewScenariosTimeUnitChangesOnlyItsLabel) {
  auto& view = NewEditor();
  browser.Select(view.TimeScalePopup, 0);
  browser.Select(view.LoopPopup, 3);
  EXPECT_EQ(view.timetxt.Text(), "1/100 second");
  // The scenario has no id yet, so there is no record or player to change and closing has nothing
  // to save.
  EXPECT_FALSE(view.SaveOnClose);
  EXPECT_EQ(module.MyScenarioTimers->size(), 3u);
  CloseEditor();
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
}

}  // namespace
}  // namespace admintest
