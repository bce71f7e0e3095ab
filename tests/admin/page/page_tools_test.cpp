/*
 * Works the page's tool buttons and icons and checks what they leave in the stores, the saved
 * files and the session. A menu click records the selected type and id, a button then acts on that
 * selection, and adding or removing a menu entry rebuilds the menu and empties it, so a further
 * action needs a new row click. Changes in memory are checked by queries on the module's
 * documents, and saves by reading the files once pending writes are done. The remaining tests
 * cover the closing of views, the end of a session, the home link, the update dialog and the
 * uptime text.
 */
#include <set>
#include <string>
#include <vector>

#include "admin/page/admin_page_fixture.h"
#include "admin/page/stand_in_views.h"
#include "support/source_tree.h"
#include "ui/web_file.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

// Counts in the store in memory, so it also sees changes that were never saved; what was written
// is checked through LightsFile() and AlarmFile().
std::size_t Count(const xml::Document& doc, const std::string& xpath) {
  return doc.Select(xpath).size();
}

TEST_F(AdminPageTest, AddToMenuAddsASavedZoneOrAnUnsavedCameraAndThenActsOnNoSelection) {
  auto s = Open();
  auto& page = Page(*s);
  // The selected header decides what the button adds: a zone under Light Settings, a camera under
  // Alarm Config.
  ClickRow(*s, "Light Settings");
  Click(*s, page.AddToMenu);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//myzones/zone[@name='New Zone']"), 1u);
  EXPECT_NE(LightsFile().find("New Zone"), std::string::npos);
  EXPECT_TRUE(s->ExpandedSettings);
  EXPECT_EQ(MenuTexts(*s).back(), "Alarm Config");
  // The new zone follows the two fixture zones in the opened section, after the units header at 0
  // and the settings header at 1.
  EXPECT_EQ(MenuTexts(*s)[4], "• New Zone");
  EXPECT_TRUE(page.AddToMenu.Visible());
  // The rebuild emptied the selection: a second click adds nothing.
  Click(*s, page.AddToMenu);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//myzones/zone"), 3u);

  ClickRow(*s, "Alarm Config");
  Click(*s, page.AddToMenu);
  Click(*s, page.AddToMenu);
  const auto cams = module.AlarmXML.Select("//cams/cam");
  // Two fixture cameras and one new one: the second click found no selection and added nothing.
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[2].Attribute("name"), "New IP-Camera");
  EXPECT_TRUE(cams[2].Attribute("id").starts_with("C-"));
  // "C-" and 14 more characters, the same shape as the fixture's C-20250101120000.
  EXPECT_EQ(cams[2].Attribute("id").size(), 16u);
  // Unlike a new zone, a new camera stays in memory until something else saves the alarm store.
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
  EXPECT_TRUE(s->ExpandedCams);
  EXPECT_EQ(MenuTexts(*s).back(), "• Recordings");
}

TEST_F(AdminPageTest, NewZonesAndCamerasMadeInOneSecondGetDistinctIds) {
  auto s = Open();
  auto& page = Page(*s);
  // Three quick rounds can fall within one second, where ids made from the time alone would
  // repeat. Both headers are clicked again in each round because adding an entry empties the
  // selection.
  for (int i = 0; i < 3; ++i) {
    ClickRow(*s, "Light Settings");
    Click(*s, page.AddToMenu);
    ClickRow(*s, "Alarm Config");
    Click(*s, page.AddToMenu);
  }
  for (const char* xpath : {"//myzones/zone", "//cams/cam"}) {
    // The third character tells the queries apart: 'm' of myzones picks the lights store, 'c' of
    // cams the alarm store.
    const xml::Document& doc = xpath[2] == 'm' ? module.LumivantaLightXML : module.AlarmXML;
    std::set<std::string> ids;
    for (const auto& n : doc.Select(xpath)) ids.insert(n.Attribute("id"));
    // Two fixture entries and three new ones. The set merges equal ids, so any repeat would make
    // it smaller than five.
    EXPECT_EQ(ids.size(), 5u) << xpath;
  }
}

TEST_F(AdminPageTest, AnAlarmStoreWithoutCamsGetsNoCamera) {
  // The root has no cams element to hold a camera. The click must neither create one nor open the
  // section.
  module.AlarmXML = xml::Document::Parse("<LumivantaAlarm/>");
  auto s = Open();
  ClickRow(*s, "Alarm Config");
  Click(*s, Page(*s).AddToMenu);
  EXPECT_EQ(Count(module.AlarmXML, "//cam"), 0u);
  EXPECT_FALSE(s->ExpandedCams);
}

TEST_F(AdminPageTest, RemovingAUnitTakesItsCopiesAndSavesButKeepsTheSettings) {
  services->Views.Install(admin::PageView::ShowLightUnit,
                          [](admin::LumivantaAdminPage&, const std::string&) {
                            admin::Session().MyLightUnit = std::make_shared<admin::LightUnit>();
                          });
  auto s = Open();
  auto& page = Page(*s);
  PressArrow(*s, "Lumivanta Units");
  ClickRow(*s, "• Kitchen");
  Click(*s, page.RemoveFromMenu);
  // The query matches the unit at any depth, so copies outside the unit list must be gone too. The
  // two settings themselves stay.
  EXPECT_EQ(Count(module.LumivantaLightXML, "//unit[@mac='00:11:22:33:44:01']"), 0u);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//mysettings/setting"), 2u);
  EXPECT_EQ(LightsFile().find("00:11:22:33:44:01"), std::string::npos);
  EXPECT_EQ(RecordingView::Log(), (Strings{"close LightUnit"}));
  EXPECT_FALSE(page.RemoveFromMenu.Visible());
  EXPECT_EQ(MenuTexts(*s)[1], "• Hue Bridge");
}

TEST_F(AdminPageTest, RemovingAZoneTakesItsLinksAndAnIdCannotWidenTheQuery) {
  auto s = Open();
  auto& page = Page(*s);
  // An id that would match every zone if it were pasted into the query.
  s->SelectedMenuItemType = admin::kZoneRow;
  // Set directly, since no menu row carries such an id. Pasted between the quotes of [@id='...']
  // it would read @id='x' or '1'='1', which is true for every zone; passed as a plain value it
  // matches none, so both zones and the link remain.
  s->SelectedMenuItemID = "x' or '1'='1";
  Click(*s, page.RemoveFromMenu);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//myzones/zone"), 2u);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//setting/zones/zone"), 1u);

  PressArrow(*s, "Light Settings");
  ClickRow(*s, "• Downstairs");
  Click(*s, page.RemoveFromMenu);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//myzones/zone"), 1u);
  EXPECT_EQ(Count(module.LumivantaLightXML, "//setting/zones/zone"), 0u);
  // Only the link is removed: the setting keeps its zones element even when that becomes empty.
  EXPECT_EQ(Count(module.LumivantaLightXML, "//setting[@id='L-20250101120000']/zones"), 1u);
  EXPECT_EQ(LightsFile().find("Z-20250101120000"), std::string::npos);
  EXPECT_EQ(MenuTexts(*s)[2], "• ");
}

TEST_F(AdminPageTest, RemovingACameraSavesTheAlarmStoreWithAnEarlierUnsavedCamera) {
  auto s = Open();
  auto& page = Page(*s);
  ClickRow(*s, "Alarm Config");
  // Leaves an unsaved camera in memory and opens the section, which makes the Porch row available
  // for the next click.
  Click(*s, page.AddToMenu);
  ClickRow(*s, "• Porch");
  Click(*s, page.RemoveFromMenu);
  const std::string file = AlarmFile();
  EXPECT_EQ(file.find("Porch"), std::string::npos);
  // The whole document is written, so saving the removal also saves the camera added before it.
  EXPECT_NE(file.find("New IP-Camera"), std::string::npos);
  EXPECT_EQ(MenuTexts(*s), (Strings{"Lumivanta Units", "Light Settings", "Schedules", "Scenarios",
                                    "Alarm Config", "• Drive", "• New IP-Camera", "• Recordings"}));
}

TEST_F(AdminPageTest, RemoveWithNoSelectionOnlyClearsAndRebuilds) {
  auto s = Open();
  // A new session has selection type 0, which belongs to neither store, so no file may appear.
  Click(*s, Page(*s).RemoveFromMenu);
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
  EXPECT_EQ(MenuTexts(*s).size(), 5u);
}

TEST_F(AdminPageTest, AddToListMakesASettingInTheSelectedZoneOrOpensANewScenario) {
  Strings opened;
  services->Views.Install(admin::PageView::ShowLightSetting,
                          [&](admin::LumivantaAdminPage&, const std::string& id) {
                            opened.push_back("setting " + id);
                          });
  services->Views.Install(admin::PageView::ShowScenario,
                          [&](admin::LumivantaAdminPage&, const std::string& id) {
                            opened.push_back("scenario " + id);
                          });
  auto s = Open();
  auto& page = Page(*s);
  PressArrow(*s, "Light Settings");
  ClickRow(*s, "• Downstairs");
  Click(*s, page.AddToList);
  ASSERT_EQ(opened.size(), 1u);
  // Drops the eight characters of "setting " and keeps the id that was handed to the view.
  const std::string id = opened[0].substr(8);
  EXPECT_EQ(Count(module.LumivantaLightXML,
                  "//setting[@name='New Light Setting']/zones/zone[@zid='Z-20250101120000']"),
            1u);
  // The new setting is appended last under the same id that the view was opened with.
  EXPECT_EQ(module.LumivantaLightXML.Select("//mysettings/setting").back().Attribute("id"), id);
  // Adding a setting changes only the store in memory; no file is written at this point.
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));

  ClickRow(*s, "Light Settings");
  Click(*s, page.AddToList);
  // With the header selected there is no zone to join, so the setting gets no zones element at
  // all.
  EXPECT_EQ(module.LumivantaLightXML.Select("//mysettings/setting").back().ElementCount("zones"),
            0u);

  ClickRow(*s, "Scenarios");
  Click(*s, page.AddToList);
  // An empty id opens the view for a new scenario. Nothing is added to the settings: the count
  // below is the two fixture settings and the two made above.
  EXPECT_EQ(opened.back(), "scenario ");
  EXPECT_EQ(Count(module.LumivantaLightXML, "//mysettings/setting"), 4u);
}

TEST_F(AdminPageTest, ClearListClosesEveryViewInOrderAndKeepsTheRest) {
  auto s = Open();
  auto& page = Page(*s);
  ClickRow(*s, "Lumivanta Units");
  {
    // Views are made in their session, as the view operations make them.
    ui::Session::Scope scope(s.get());
    // Fills every view member by hand. Two rows in one list show that a list is closed from front
    // to back.
    for (const char* row : {"row 1", "row 2"})
      s->MyLightSettingListItems.push_back(std::make_shared<admin::LightSettingListItem>(row));
    s->MyLightSettingUnits.push_back(std::make_shared<admin::LightSettingUnit>());
    s->MyScenarioListItems.push_back(std::make_shared<admin::ScenarioListItem>());
    s->MyHueBulbControls.push_back(std::make_shared<admin::hueBulbControl>());
    s->MyListTitle = std::make_shared<admin::ListTitle>();
    s->MyLightUnit = std::make_shared<admin::LightUnit>();
    s->MySchedule = std::make_shared<admin::Schedule>();
    s->MyScheduleSettings = std::make_shared<admin::ScheduleSettings>();
    s->MyScenarioManager = std::make_shared<admin::ScenarioManager>();
    s->MyAlarmConfig = std::make_shared<admin::AlarmConfig>();
    s->MyIPCam = std::make_shared<admin::IPCam>();
    s->MyMDSettings = std::make_shared<admin::MDSettings>();
    s->MyRecordings = std::make_shared<admin::Recordings>();
    s->MyHueBridge = std::make_shared<admin::HueBridge>();
    // Puts two of the views into the pane, so that the later check for an empty pane has something
    // to prove.
    page.EmbedInContentPane(*s->MyHueBridge);
    page.EmbedInContentPane(*s->MyListTitle);
    s->MyWebFile = ui::WebFile::Open(testsupport::SourceDir() / "README.md");
  }
  // The daemon-settings icon clears the pane first.
  Click(*s, page.ImageView2);
  // The lists are closed first and the single views after them, in this fixed order. It is not the
  // order of embedding: HueBridge went into the pane before ListTitle but closes last.
  EXPECT_EQ(
      RecordingView::Log(),
      (Strings{"close row 1", "close row 2", "close LightSettingUnit", "close ScenarioListItem",
               "close hueBulbControl", "close ListTitle", "close LightUnit", "close Schedule",
               "close ScheduleSettings", "close ScenarioManager", "close AlarmConfig",
               "close IPCam", "close MDSettings", "close Recordings", "close HueBridge"}));
  EXPECT_TRUE(s->MyLightSettingListItems.empty() && s->MyLightSettingUnits.empty() &&
              s->MyScenarioListItems.empty() && s->MyHueBulbControls.empty());
  EXPECT_FALSE(s->MyListTitle || s->MyLightUnit || s->MySchedule || s->MyScheduleSettings ||
               s->MyScenarioManager || s->MyAlarmConfig || s->MyIPCam || s->MyMDSettings ||
               s->MyRecordings || s->MyHueBridge);
  // The open web file is not a view and survives the clearing, as does the selection checked
  // below.
  EXPECT_TRUE(s->MyWebFile);
  EXPECT_FALSE(page.DetectBtn.Visible());
  EXPECT_EQ(s->SelectedMenuItemType, admin::kUnitsHeader);
  // No daemon-settings operation is installed in this test, so nothing fills the pane again after
  // it is cleared.
  EXPECT_TRUE(page.CC2.Children().empty());
}

TEST_F(AdminPageTest, TheDaemonSettingsFillThePane) {
  admin::InstallPaneView(services->Views, admin::PageView::MDSettings,
                         &admin::AdminSession::MyMDSettings);
  auto s = Open();
  auto& page = Page(*s);
  Click(*s, page.ImageView2);
  ASSERT_TRUE(s->MyMDSettings);
  EXPECT_EQ(s->MyMDSettings->Parent(), &page.CC2);
  EXPECT_EQ(s->MyMDSettings->Width(), 660);
  EXPECT_EQ(s->MyMDSettings->Height(), 300);
  // A second click replaces the view, so just one closing is logged while the new view stays open.
  Click(*s, page.ImageView2);
  EXPECT_EQ(RecordingView::Log(), (Strings{"close MDSettings"}));
}

TEST_F(AdminPageTest, EndingASessionClosesItsViewsSoThatTheySave) {
  admin::InstallPaneView(services->Views, admin::PageView::AlarmConfig,
                         &admin::AdminSession::MyAlarmConfig);
  auto s = Open();
  ClickRow(*s, "Alarm Config");
  // With a limit of zero the next sweep finds the session overdue, without waiting for the usual
  // hour. The test's own pointer keeps the session object alive for the checks after it has ended.
  s->SetTimeout(std::chrono::seconds(0));
  host.Sweep();
  EXPECT_TRUE(s->Ended());
  EXPECT_EQ(RecordingView::Log(), (Strings{"close AlarmConfig"}));
}

TEST_F(AdminPageTest, TheHomeLinkLeavesForTheMobileHomePage) {
  auto s = Open();
  auto answer = Click(*s, Page(*s).Label1);
  // Compares the whole command list, so the redirect must be the only command in the answer.
  EXPECT_EQ(answer["cmds"], nlohmann::json::parse(R"([{"url":"/Lumivanta"}])"));
}

TEST_F(AdminPageTest, AnOfferedUpdateShowsTheUpdateDialogResizedOnEachShowing) {
  int checks = 0;
  // Offers an update on the first check only. Open() already shows the page once, so that check
  // has run before the dialog is looked at.
  services->CheckForUpdates = [&checks](admin::UpdateCheckDone done) { done(++checks == 1); };
  auto s = Open();
  auto& dialog = Page(*s).UpdateDialog1;
  EXPECT_TRUE(dialog.Visible());
  EXPECT_EQ(dialog.Width(), 358);
  EXPECT_EQ(dialog.Height(), 192);
  dialog.Hide();
  // The second showing checks again and is told there is no update, so the hidden dialog must stay
  // hidden. The menu is rebuilt and not doubled, hence still five rows.
  Post(*s, Page(*s), "sh");
  EXPECT_EQ(checks, 2);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(MenuTexts(*s).size(), 5u);
}

// Negative times, possible when the start lies after the current time, show the rounding: -3690
// seconds gives -1 hour with -90 left, then -1 minute with -30 left. Rounding down would give -2
// hours instead.
TEST(VersionAndUptime, EveryPartIsTruncatedTowardsZero) {
  struct Case {
    // In seconds; a fraction is cut off, so 59.9 still shows as 59.
    double elapsed;
    const char* line;
  } cases[] = {
      {59.9, "Uptime is 0 days, 0 hours, 0 minutes and 59 seconds"},
      {86400 + 3600 + 60 + 1, "Uptime is 1 days, 1 hours, 1 minutes and 1 seconds"},
      {86400 + 7200 + 180 + 4.7, "Uptime is 1 days, 2 hours, 3 minutes and 4 seconds"},
      {-30, "Uptime is 0 days, 0 hours, 0 minutes and -30 seconds"},
      {-3690, "Uptime is 0 days, -1 hours, -1 minutes and -30 seconds"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(admin::VersionAndUptimeText(2, 2, 2, c.elapsed),
              std::string("Lumivanta Daemon 2.2.2\n") + c.line);
}

}  // namespace
}  // namespace admintest
