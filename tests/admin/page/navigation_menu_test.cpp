#include <string>
#include <vector>

#include "admin/page/admin_page_fixture.h"
#include "admin/page/pictures.h"
#include "admin/page/stand_in_views.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(AdminPageTest, AShownPageHasTheClosedMenuAnEmptyPaneAndAnHourOfIdleLimit) {
  auto s = Open();
  auto& page = Page(*s);
  EXPECT_EQ(s->Timeout(), std::chrono::hours(1));
  EXPECT_EQ(MenuTexts(*s), (Strings{"Lumivanta Units", "Light Settings", "Schedules", "Scenarios",
                                    "Alarm Config"}));
  // Rows are stacked 26 units apart, so the five closed headers sit at 0, 26, 52, 78 and 104.
  // Scenarios is the one header without an arrow, since it has no section to open.
  for (std::size_t k = 0; k < s->MyMenuItems.size(); ++k) {
    const auto& row = *s->MyMenuItems[k];
    EXPECT_EQ(row.Top(), 26 * static_cast<int>(k));
    EXPECT_EQ(row.Width(), 220);
    EXPECT_EQ(row.Label1.Style()->Name(), "MenuTxtB");
    EXPECT_EQ(row.ImageView1.Visible(), row.ItemType != admin::kScenariosHeader);
    EXPECT_EQ(row.ImageView1.Picture(), admin::pictures::f1());
  }
  EXPECT_TRUE(page.CC2.Children().empty());
  for (const ui::Widget* w : std::vector<const ui::Widget*>{
           &page.AddToMenu, &page.RemoveFromMenu, &page.AddToList, &page.RemoveFromList,
           &page.DetectBtn, &page.ProgressWheelWin})
    EXPECT_FALSE(w->Visible());
  // The fixture sets the start time just before the page opens, so every part down to the minutes
  // is zero. The seconds are left out of the searched text because they depend on how fast the
  // test runs.
  EXPECT_NE(page.Label2.Text().find("Lumivanta Daemon 2.2.2\nUptime is 0 days, 0 hours, 0 minutes"),
            std::string::npos);
}

TEST_F(AdminPageTest, OpenSectionsListTheStoresInDocumentOrderWithTheirKeys) {
  auto s = Open();
  for (const char* header : {"Lumivanta Units", "Light Settings", "Schedules", "Alarm Config"})
    PressArrow(*s, header);
  // Names are shown as they are: markup in a unit's name stays plain text, and the second zone's
  // row shows just the bullet and a space. Later tests find that zone by this text.
  EXPECT_EQ(
      MenuTexts(*s),
      (Strings{"Lumivanta Units", "• Kitchen",   "• Hue Bridge", "• Garden <b>", "Light Settings",
               "• Downstairs",    "• ",          "Schedules",    "• Every day",  "• Weekdays",
               "• Weekends",      "• Mondays",   "• Tuesdays",   "• Wednesdays", "• Thursdays",
               "• Fridays",       "• Saturdays", "• Sundays",    "Scenarios",    "Alarm Config",
               "• Porch",         "• Drive",     "• Recordings"}));
  std::vector<std::int64_t> types;
  Strings ids;
  for (std::size_t k = 0; k < s->MyMenuItems.size(); ++k) {
    const auto& row = *s->MyMenuItems[k];
    types.push_back(row.ItemType);
    ids.push_back(row.ID);
    EXPECT_EQ(row.Top(), 26 * static_cast<int>(k));
    // Headers are 10, 30, 50, 70 and 80. The tens 20, 40 and 60 are ordinary rows, 90 is cut off
    // by the upper limit, and values such as 61 or 99 fail the remainder test.
    const bool header = row.ItemType % 10 == 0 && row.ItemType <= 80 && row.ItemType != 20 &&
                        row.ItemType != 40 && row.ItemType != 60;
    EXPECT_EQ(row.Label1.Style()->Name(), header ? "MenuTxtB" : "MenuTxt") << row.Label1.Text();
    if (header && row.ItemType != admin::kScenariosHeader) {
      EXPECT_EQ(row.ImageView1.Picture(), admin::pictures::f2());
    }
    if (!header) {
      EXPECT_FALSE(row.ImageView1.Visible());
    }
  }
  // A schedule row's type is 60 plus its schedule number: every day is 60, Sundays 61, Mondays 62,
  // Saturdays 67, weekdays 68 and weekends 69. The menu shows Sundays last, so these types are not
  // in ascending order.
  EXPECT_EQ(types, (std::vector<std::int64_t>{10, 20, 20, 20, 30, 40, 40, 50, 60, 68, 69, 62,
                                              63, 64, 65, 66, 67, 61, 70, 80, 90, 90, 99}));
  // The indexes follow the row list above: 2 is the Hue bridge, 5 and 6 are the zones, 20 is the
  // first camera and 22 is Recordings, which has no store element and so an empty id.
  EXPECT_EQ(ids[2], "001788fffe000001");
  EXPECT_EQ(ids[5], "Z-20250101120000");
  EXPECT_EQ(ids[6], "Z-20250101120001");
  EXPECT_EQ(ids[20], "C-20250101120000");
  EXPECT_EQ(ids[22], "");
  EXPECT_EQ(s->SelectedMenuItemType, 0);
}

TEST_F(AdminPageTest, AnOpenAlarmSectionOfAnEmptyAlarmStoreShowsOnlyRecordings) {
  // The store is replaced before the session opens, so the menu never sees the fixture cameras.
  // Recordings must still appear, because its row does not come from the store.
  module.AlarmXML = xml::Document();
  auto s = Open();
  PressArrow(*s, "Alarm Config");
  EXPECT_EQ(MenuTexts(*s), (Strings{"Lumivanta Units", "Light Settings", "Schedules", "Scenarios",
                                    "Alarm Config", "• Recordings"}));
}

TEST_F(AdminPageTest, AnArrowTogglesItsSectionClosesTheViewAndSelectsNothing) {
  admin::InstallPaneView(services->Views, admin::PageView::AlarmConfig,
                         &admin::AdminSession::MyAlarmConfig);
  auto s = Open();
  auto& page = Page(*s);
  ClickRow(*s, "Alarm Config");
  ASSERT_TRUE(s->MyAlarmConfig);
  EXPECT_TRUE(page.AddToMenu.Visible());
  EXPECT_EQ(s->SelectedMenuItemType, admin::kAlarmHeader);

  // The arrow belongs to another section than the open view. The press must still close that view
  // and drop the selection, and with it the buttons that act on the selection.
  PressArrow(*s, "Light Settings");
  EXPECT_EQ(RecordingView::Log(), (Strings{"close AlarmConfig"}));
  EXPECT_FALSE(s->MyAlarmConfig);
  EXPECT_TRUE(s->ExpandedSettings);
  // Five headers plus the two fixture zones.
  EXPECT_EQ(MenuTexts(*s).size(), 7u);
  EXPECT_EQ(s->SelectedMenuItemType, 0);
  EXPECT_FALSE(page.AddToMenu.Visible());
  // A press on a row shows the wheel until the release. An arrow press rebuilds the menu, so its
  // release may reach no widget, and the wheel would stay on if the press had shown it.
  EXPECT_FALSE(page.ProgressWheelWin.Visible());
  for (const auto& row : s->MyMenuItems) EXPECT_EQ(row->Style()->Name(), "MenuBkgnd");

  PressArrow(*s, "Light Settings");
  EXPECT_FALSE(s->ExpandedSettings);
  EXPECT_EQ(MenuTexts(*s).size(), 5u);
  EXPECT_EQ(Row(*s, "Light Settings").ImageView1.Picture(), admin::pictures::f1());
}

TEST_F(AdminPageTest, TheReleaseAfterAnArrowPressSelectsNoRebuiltRow) {
  auto s = Open();
  // The id is copied before the press, because the press replaces the row and a reference to its
  // arrow could dangle. Both events are then posted by this raw id, as a browser that has not yet
  // redrawn would send them.
  const std::string arrow = Row(*s, "Lumivanta Units").ImageView1.Id();
  browser.Post(*s, {{"id", arrow}, {"type", "md"}});
  browser.Post(*s, {{"id", arrow}, {"type", "mu"}});  // the arrow has gone with the old row
  EXPECT_EQ(s->SelectedMenuItemType, 0);
  EXPECT_TRUE(s->ExpandedUnits);
}

// What a click on each kind of row leaves in the session and on the page.
struct ClickCase {
  const char* row;
  // Expected selected type; 10, the units header, is also the one case in which the Detect button
  // must show.
  std::int64_t type;
  const char* id;  // nullptr: unchanged from the zone clicked before
  bool add_menu, remove_menu, add_list;
  const char* hook;  // the view operation that ran, "" for none
};

TEST_F(AdminPageTest, AClickSelectsTheRowRecordsItAndOpensItsView) {
  std::vector<std::string> hooks;
  using admin::PageView;
  // The name is captured by value because the installed operation outlives this call. A non-empty
  // argument is added after a space, so the table can check both which operation ran and what it
  // was given.
  auto record = [&](PageView what, std::string name) {
    services->Views.Install(what,
                            [&hooks, name](admin::LumivantaAdminPage&, const std::string& arg) {
                              hooks.push_back(arg.empty() ? name : name + " " + arg);
                            });
  };
  record(PageView::ShowLightUnit, "unit");
  record(PageView::ListLightSettings, "settings");
  record(PageView::ListZoneLightSettings, "zone");
  record(PageView::ShowSchedule, "schedule");
  record(PageView::ListLightScenarios, "scenarios");
  record(PageView::Recordings, "recordings");
  // Notes the session's selected id instead of the argument, which proves that the selection is
  // recorded before the view operation runs.
  services->Views.Install(PageView::IPCam,
                          [&hooks](admin::LumivantaAdminPage&, const std::string&) {
                            hooks.push_back("cam " + admin::Session().SelectedMenuItemID);
                          });
  // The schedule operations get the row type less 60, so Weekdays with type 68 gives "schedule 8".
  // Alarm Config expects no hook because no operation is installed for it here.
  const ClickCase cases[] = {
      {"Lumivanta Units", 10, nullptr, false, false, false, ""},
      {"• Kitchen", 20, "00:11:22:33:44:01", false, true, false, "unit 00:11:22:33:44:01"},
      {"• Hue Bridge", 20, "001788fffe000001", false, true, false, "unit 001788fffe000001"},
      {"Light Settings", 30, "", true, false, true, "settings"},
      {"Scenarios", 70, "", false, false, true, "scenarios"},
      {"Alarm Config", 80, nullptr, true, false, false, ""},
      {"• Porch", 90, "C-20250101120000", true, true, false, "cam C-20250101120000"},
      {"• Recordings", 99, nullptr, false, false, false, "recordings"},
      {"• Every day", 60, "", false, false, false, "schedule 0"},
      {"• Weekdays", 68, "", false, false, false, "schedule 8"},
      {"• Sundays", 61, "", false, false, false, "schedule 1"},
      {"• Saturdays", 67, "", false, false, false, "schedule 7"},
  };
  auto s = Open();
  auto& page = Page(*s);
  // Opens all four sections at once: the flags are set directly and the show event rebuilds the
  // menu from them.
  s->ExpandedUnits = s->ExpandedSettings = s->ExpandedSchedules = s->ExpandedCams = true;
  Post(*s, page, "sh");
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case starts from a selected zone, which has a known id and shows all three tool
    // buttons. Without this, an unchanged id or a hidden button could be left over from the case
    // before.
    ClickRow(*s, "• Downstairs");
    ASSERT_EQ(s->SelectedMenuItemID, "Z-20250101120000");
    EXPECT_TRUE(page.AddToMenu.Visible() && page.RemoveFromMenu.Visible() &&
                page.AddToList.Visible());
    // The click on the zone ran an operation of its own, which must not count for the row under
    // test.
    hooks.clear();
    ClickRow(*s, c.row);
    EXPECT_EQ(s->SelectedMenuItemType, c.type);
    EXPECT_EQ(s->SelectedMenuItemID, c.id ? c.id : "Z-20250101120000");
    EXPECT_EQ(page.AddToMenu.Visible(), c.add_menu);
    EXPECT_EQ(page.RemoveFromMenu.Visible(), c.remove_menu);
    EXPECT_EQ(page.AddToList.Visible(), c.add_list);
    EXPECT_EQ(page.DetectBtn.Visible(), c.type == 10);
    EXPECT_FALSE(page.ProgressWheelWin.Visible());
    EXPECT_EQ(hooks, *c.hook ? Strings{c.hook} : Strings{});
    for (const auto& row : s->MyMenuItems)
      EXPECT_EQ(row->Style()->Name(), row->Label1.Text() == c.row ? "MenuBkgndSel" : "MenuBkgnd");
  }
}

TEST_F(AdminPageTest, TheSchedulesHeaderOpensItsSectionAndTheLocationSettings) {
  admin::InstallPaneView(services->Views, admin::PageView::ScheduleSettings,
                         &admin::AdminSession::MyScheduleSettings);
  auto s = Open();
  auto& page = Page(*s);
  // A click on this header opens the section but never closes it, unlike its arrow, so the second
  // pass must find the same 15 rows: five headers and ten schedules.
  for (int pass = 0; pass < 2; ++pass) {
    ClickRow(*s, "Schedules");
    EXPECT_TRUE(s->ExpandedSchedules);
    EXPECT_EQ(MenuTexts(*s).size(), 15u);
    EXPECT_EQ(s->SelectedMenuItemType, 0);
    ASSERT_TRUE(s->MyScheduleSettings);
    EXPECT_EQ(s->MyScheduleSettings->Parent(), &page.CC2);
    EXPECT_EQ(s->MyScheduleSettings->Locks(),
              ui::Lock::Left | ui::Lock::Top | ui::Lock::Right | ui::Lock::Bottom);
    EXPECT_EQ(s->MyScheduleSettings->Width(), 660);
    for (const auto& row : s->MyMenuItems) EXPECT_EQ(row->Style()->Name(), "MenuBkgnd");
  }
  // One closing for two clicks: the second click closed the first view, and the view it made is
  // still open.
  EXPECT_EQ(RecordingView::Log(), (Strings{"close ScheduleSettings"}));
}

TEST_F(AdminPageTest, APressEmptiesThePaneAndShowsTheWheelUntilTheRelease) {
  admin::InstallPaneView(services->Views, admin::PageView::Recordings,
                         &admin::AdminSession::MyRecordings);
  auto s = Open();
  auto& page = Page(*s);
  PressArrow(*s, "Alarm Config");
  ClickRow(*s, "• Recordings");
  // Posts the press alone, to look at the page halfway through a click. The old view must already
  // be closed here, before the release selects the new row.
  Post(*s, Row(*s, "Scenarios").ImageView2, "md");
  EXPECT_EQ(RecordingView::Log(), (Strings{"close Recordings"}));
  EXPECT_TRUE(page.ProgressWheelWin.Visible());
  EXPECT_TRUE(page.CC2.Children().empty());
}

}  // namespace
}  // namespace admintest
