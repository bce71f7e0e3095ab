// The mobile pages: menu, zones, scenarios, light settings, status and store download.
#include <functional>

#include "core/light_settings.h"
#include "core/zones.h"
#include "mobile_fixture.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "scheduler/scenario_timer.h"

namespace mobiletest {
namespace {

class PagesTest : public MobileFixture {
 protected:
  // Logs in anew for each page, so the cookie always comes from the router that gets the request,
  // also after MakeRouter. With a body the request becomes a POST, and the query in the target
  // still counts.
  std::string Page(const std::string& target, std::int64_t level, std::string body = {}) {
    Options options;
    options.cookie = CookieFor(level);
    options.body = std::move(body);
    return Request(target, options).Body();
  }
  // The page as a context made afresh answers it, with nothing kept from earlier requests.
  std::string FreshPage(const std::string& target, std::int64_t level) {
    // The warm pair is only set aside, so what it has kept survives for later requests. The fresh
    // pair works on the same state_ and preferences. On the way back the router is restored first:
    // that destroys the fresh router while its context still exists.
    auto warm_context = std::move(context_);
    auto warm_router = std::move(router_);
    MakeRouter();
    std::string page = Page(target, level);
    router_ = std::move(warm_router);
    context_ = std::move(warm_context);
    return page;
  }
  // The ids of the link rows, in order, with the row class letter (o odd, e even).
  static std::vector<std::string> MenuRows(const std::string& page) {
    // The letter is the first one after "list_", so a row of class mood_setting_list_odd with the
    // link id moods gives "o:moods". The id is searched from the link on, which passes over an id
    // on an element before it. Each row must have a link with an id, or the search runs on into
    // later rows.
    std::vector<std::string> rows;
    const std::string open = "<div class=\"mood_setting_list_";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
      const std::size_t id = page.find("id=\"", page.find("<a href=", at)) + 4;
      rows.push_back(page.substr(at + open.size(), 1) + ":" +
                     page.substr(id, page.find('"', id) - id));
    }
    return rows;
  }
};

TEST_F(PagesTest, MenuRowsFollowLevelAndPreferences) {
  KTRModule::SetPrefsValue("menutitlehook", "<p>My <b>house</b></p>");
  KTRModule::SetPrefsValue("premenuhook", "<i>pre</i>");
  // The odd and even classes follow the rows shown, not fixed places: logout is even as the fourth
  // row here and odd as the seventh for level 100.
  EXPECT_EQ(MenuRows(Page("/Lumivanta", 10)),
            (std::vector<std::string>{"o:moods", "e:zones", "o:scenarios", "e:logout"}));
  const std::string admin = Page("/Lumivanta", 100);
  EXPECT_EQ(MenuRows(admin),
            (std::vector<std::string>{"o:moods", "e:zones", "o:scenarios", "e:alarm", "o:status",
                                      "e:admin", "o:logout"}));
  EXPECT_TRUE(Contains(admin, "<div class=\"menu\"><p>My <b>house</b></p></div><i>pre</i>"));
  EXPECT_TRUE(Contains(admin, "<a href=\"/?admin=Lumivanta\" id=\"admin\"><h2>Lumivanta Admin"));
  // With scenarios hidden and ipalarm at -1, level 20 loses both rows, so status moves up to third
  // place and becomes odd.
  KTRModule::SetPrefsValue("HideScenarios", "1");
  KTRModule::SetPrefsValue("ipalarm", "-1");
  EXPECT_EQ(MenuRows(Page("/Lumivanta", 20)),
            (std::vector<std::string>{"o:moods", "e:zones", "o:status", "e:logout"}));
  state_.AppLanguage = 1;
  EXPECT_TRUE(Contains(Page("/Lumivanta", 10), "<h2>Alla Ljusinställningar</h2>"));
}

// The menu is kept as rendered between requests: after each change of what it shows, every
// level's menu must read as one made by a context that never kept any.
TEST_F(PagesTest, KeptMenuFollowsEveryChangeOfWhatItShows) {
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes add up, as none is undone before the next. The last one has to come after the
  // alarm is turned off and the hooks are set, because it replaces all preferences at once.
  const Change changes[] = {
      {"title hook", [] { KTRModule::SetPrefsValue("menutitlehook", "<p>Title</p>"); }},
      {"pre-menu hook", [] { KTRModule::SetPrefsValue("premenuhook", "<i>pre</i>"); }},
      {"post-menu hook", [] { KTRModule::SetPrefsValue("postmenuhook", "<i>post</i>"); }},
      {"scenarios hidden", [] { KTRModule::SetPrefsValue("HideScenarios", "1"); }},
      {"alarm off", [] { KTRModule::SetPrefsValue("ipalarm", "0"); }},
      {"language", [&] { state_.AppLanguage = 1; }},
      {"preferences opened again",
       [] {
         // The file must keep the three passwords, since the pages after it log in again. The
         // stream is a temporary that closes at the end of the statement, so the text is on disk
         // before InnitiatePrefs reads it.
         std::ofstream(KTRModule::prefsFile(), std::ios::trunc)
             << "<LumivantaDaemon><dpw>admin-pw</dpw><apw>alarm-pw</apw><pw>user pw</pw>"
                "<ipalarm>1</ipalarm><premenuhook>&lt;b&gt;restored&lt;/b&gt;</premenuhook>"
                "</LumivantaDaemon>";
         KTRModule::InnitiatePrefs();
       }},
  };
  const std::int64_t levels[] = {10, 20, 100};
  const auto menus = [&] {
    std::vector<std::string> pages;
    for (const std::int64_t level : levels) pages.push_back(Page("/Lumivanta", level));
    return pages;
  };
  // Each round asks three times: once to fill the kept menus, once after the change from the same
  // router, and once from a new router that has kept nothing. The last two must agree. The
  // comparison with the first proves that the change is visible at all; without it, a change that
  // shows nowhere would pass even with a stale menu.
  for (const Change& change : changes) {
    const std::vector<std::string> before = menus();
    change.apply();
    const std::vector<std::string> kept = menus();
    MakeRouter();
    EXPECT_EQ(kept, menus()) << change.name;
    EXPECT_NE(kept, before) << change.name << " changed nothing";
  }
}

TEST_F(PagesTest, MenuSpeaksTheSayText) {
  std::vector<std::string> said;
  MakeRouter([&](mobile::MobileHooks& hooks) {
    hooks.Say = [&](const std::string& text) { said.push_back(text); };
  });
  // The query is decoded once and handed to the hook unaltered, shell characters included. An
  // empty text and a request without a login say nothing, so one entry is left.
  Page("/?say=Hello%20%24(rm)", 10);
  Page("/?say=", 10);
  Request("/?say=intruder");
  EXPECT_EQ(said, std::vector<std::string>{"Hello $(rm)"});
}

TEST_F(PagesTest, ZonesShowWhatTheLevelMaySee) {
  // Z-2 needs level 100, so level 10 gets Downstairs alone, as an odd row; for level 100 Vault
  // follows as the second, even row.
  const std::string user = Page("/zones", 10);
  EXPECT_TRUE(Contains(user,
                       "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><a "
                       "href=\"/moods?zone=Z-1\"><h2>Downstairs</h2></a></div></div>"));
  EXPECT_FALSE(Contains(user, "Vault"));
  EXPECT_TRUE(Contains(user, "<h1><a href=\"/\">&lt; Home</a></h1>"));
  EXPECT_TRUE(Contains(Page("/zones", 100),
                       "mood_setting_list_even\"><div id=\"slider\"><a "
                       "href=\"/moods?zone=Z-2\"><h2>Vault"));
}

TEST_F(PagesTest, ScenariosPlayBeforeTheyStopAndShowTheirState) {
  platform::EventLoop loop;
  // The list starts without players; CreatePlayers makes them from the store's scenarios, and the
  // play and stop links act on those.
  state_.MyScenarioTimers = std::make_unique<scheduler::ScenarioTimerList>();
  state_.MyScenarioTimers->CreatePlayers(loop, state_.LumivantaLightXML);
  for (const xml::Node& scenario : state_.LumivantaLightXML.Select("//scenario")) {
    scenario.SetAttribute("period", "60000");
  }
  // A running scenario gets a pause link beside its play link, while a stopped one has the play
  // link alone. The page that carries the play request already shows the new state.
  const std::string running = Page("/scenarios?play=S-2", 10);
  EXPECT_TRUE(Contains(running,
                       "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2><a "
                       "href=\"/scenarios?stop=S-2\"> \u275a\u275a</a> - <a "
                       "href=\"/scenarios?play=S-2\">\u25ba Party</a></h2></div></div>"));
  EXPECT_TRUE(Contains(running,
                       "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><a "
                       "href=\"/scenarios?play=S-1\"><h2>\u25ba Wake up</h2></a>"));
  // Both orders are in one request: play is carried out first and stop after it, so S-1 ends up
  // stopped. S-2 is not named and plays on.
  EXPECT_FALSE(Contains(Page("/scenarios?play=S-1&stop=S-1", 10), "stop=S-1"));
  EXPECT_TRUE(state_.MyScenarioTimers->IsPlaying("S-2"));
  EXPECT_FALSE(Contains(Page("/scenarios?stop=S-2", 10), "stop=S-2"));
  EXPECT_FALSE(state_.MyScenarioTimers->IsPlaying("S-2"));
  // An id that is not in the store starts nothing, and the request still gets through.
  Page("/scenarios?play=S-9", 10);
  EXPECT_FALSE(state_.MyScenarioTimers->IsPlaying("S-9"));
  // The players run on this test's loop: they go before it does.
  for (const char* id : {"S-1", "S-2"}) state_.MyScenarioTimers->Remove(id);
}

TEST_F(PagesTest, SettingsListTheLevelsSettingsWithAnchorsAndLevelLinks) {
  // Anchors come from the position among all settings, hidden ones included: a row at position n
  // is named S(n+2) and its links jump to S(n). Cellar is third in the store, position 2, so it is
  // named S4 and links to S2, the name of Kitchen's row two places up. Bedroom, in between, is
  // hidden from level 10 but still counted.
  const std::string page = Page("/moods", 10);
  EXPECT_TRUE(Contains(page,
                       "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><h2><a "
                       "href=\"/moods?setting=L-A#S0\" name=\"S2\">Kitchen &amp; Co</a></h2>"));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2><a "
                       "href=\"/moods?setting=L-C#S2\" name=\"S4\">Cellar</a></h2>"));
  EXPECT_FALSE(Contains(page, "Bedroom"));
  EXPECT_FALSE(Contains(page, "Manual Ctrl"));
  // Two visible settings with eleven level links each, from 0 to 100 in steps of ten. None is lit,
  // as no setting is chosen.
  EXPECT_EQ(CountOf(page, "class=\"c-off\""), 22u);
  EXPECT_TRUE(Contains(page,
                       "<a href=\"/moods?setting=L-C&dim=100#S2\" id=\"l10\" "
                       "class=\"c-off\"></a></div></div>"));
  // Showing the list must not switch any light.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PagesTest, ChosenSettingIsMarkedAndApplied) {
  struct DimCase {
    const char* dim;
    std::size_t dim_links;
    double factor;
  };
  // The level is cut to a whole number and held between 0 and 100, and each link at or below it is
  // lit. So 55 lights six links, 0 to 50, and gives 0.55; 7.9 becomes 7, which lights only the
  // link for 0. A missing dim means full, text that is no number means 0, and values far beyond an
  // integer's range end at the nearer limit.
  for (const DimCase& c :
       {DimCase{"", 11, 1.0}, DimCase{"&dim=55", 6, 0.55}, DimCase{"&dim=7.9", 1, 0.07},
        DimCase{"&dim=-10", 1, 0.0}, DimCase{"&dim=400", 11, 1.0}, DimCase{"&dim=abc", 1, 0.0},
        DimCase{"&dim=1e30", 11, 1.0}, DimCase{"&dim=-1e30", 1, 0.0}}) {
    SCOPED_TRACE(c.dim);
    calls_.clear();
    const std::string page = Page(std::string("/moods?setting=L-A") + c.dim, 10);
    EXPECT_TRUE(Contains(page, "name=\"S2\">\u2022 Kitchen &amp; Co \u2022</a></h2>"));
    EXPECT_EQ(CountOf(page, "c-dim"), c.dim_links);
    // Has to be an ASSERT: the lines below read calls_[0], which does not exist if nothing was
    // switched.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].id, "L-A");
    EXPECT_DOUBLE_EQ(calls_[0].factor, c.factor);
    EXPECT_FALSE(calls_[0].report);
  }
  calls_.clear();
  // The row is marked whatever the case of the id, but the light is not switched: calls_ must
  // still be empty two requests later, after the one for L-B, which level 10 may not see.
  EXPECT_TRUE(Contains(Page("/moods?setting=l-a", 10), "\u2022 Kitchen"));
  Page("/moods?setting=L-B", 10);
  EXPECT_TRUE(calls_.empty());
  // The same request at level 20, which Bedroom's access allows, is the only one of these three
  // that reaches the hook.
  Page("/moods?setting=L-B", 20);
  ASSERT_EQ(calls_.size(), 1u);
}

TEST_F(PagesTest, ZoneListsItsSettingsWithTheZoneInEveryLink) {
  const std::string page = Page("/moods?zone=Z-1&setting=L-C", 10);
  EXPECT_TRUE(Contains(page,
                       "<h1><a href=\"/\">&lt; Home</a> <a href=\"/zones\">&lt; "
                       "Zones</a></h1>"));
  // Inside a zone the position is counted in the zone's own list: Cellar is second there, position
  // 1, so it is named S3 and links to S1, where the full list has S4 and S2.
  EXPECT_TRUE(Contains(page, "href=\"/moods?zone=Z-1&setting=L-C#S1\" name=\"S3\">\u2022 Cellar"));
  EXPECT_FALSE(Contains(page, "Bedroom"));
  // Two settings with twelve links each, one on the name and eleven for the levels.
  EXPECT_EQ(CountOf(page, "?zone=Z-1&setting="), 24u);
}

TEST_F(PagesTest, ManualControlTakesOverAndReleases) {
  // The boxes appear only with this set; the plain list has none. ManualConflict lets several
  // settings be under manual control at once, so taking L-A leaves L-C as it is.
  state_.iptakeoverbtns = 2;
  state_.ManualConflict = true;
  const auto setting = [&](const char* id) {
    return state_.LumivantaLightXML.SelectFirst("//setting[@id=$id]", {{"id", id}});
  };
  // Written straight into the store, so no hook call is recorded for it.
  setting("L-C").SetAttribute("man", "1");
  std::string page = Page("/moods", 10, "set-man=L-A&man=1");
  EXPECT_EQ(setting("L-A").Attribute("man"), "1");
  EXPECT_EQ(setting("L-C").Attribute("man"), "1");
  EXPECT_EQ(CountOf(page, "onChange=\"this.form.submit()\" checked> Manual Ctrl</form>"), 2u);
  EXPECT_TRUE(Contains(page,
                       "<form class=\"man\" method=\"POST\" action=\"/moods#S0\"><input "
                       "type=\"hidden\" name=\"set-man\" value=\"L-A\">"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].what + calls_[0].id, "manual1L-A");

  calls_.clear();
  // A browser leaves an unticked box out of the form, so a post that names the setting but has no
  // "man" means release.
  Page("/moods", 10, "set-man=L-A");
  EXPECT_EQ(setting("L-A").Attribute("man"), "0");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].what + calls_[0].id, "manual0L-A");

  // Without ManualConflict a takeover releases whichever setting held it before. L-C is still
  // manual from the start of the test, so the units hear of its release first and of L-A's
  // takeover second.
  state_.ManualConflict = false;
  calls_.clear();
  page = Page("/moods", 10, "set-man=L-A&man=1");
  EXPECT_EQ(setting("L-C").Attribute("man"), "0");
  EXPECT_EQ(setting("L-A").Attribute("man"), "1");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].what + calls_[0].id, "manual0L-C");
  EXPECT_EQ(calls_[1].what + calls_[1].id, "manual1L-A");
  EXPECT_EQ(CountOf(page, " checked>"), 1u);

  // A box changed by the request that also switches a setting: the units hear of the takeovers
  // before the levels, and the page shows the boxes as changed.
  calls_.clear();
  // L-A holds manual control from the step before, so this one request makes three calls: its
  // release, the takeover of L-C, then the level for L-C.
  page = Page("/moods?setting=L-C&dim=40", 10, "set-man=L-C&man=1");
  std::vector<std::string> order;
  for (const auto& call : calls_) order.push_back(call.what + call.id);
  EXPECT_EQ(order, (std::vector<std::string>{"manual0L-A", "manual1L-C", "setL-C"}));
  EXPECT_EQ(CountOf(page, " checked>"), 1u);
  EXPECT_TRUE(Contains(page,
                       "value=\"L-C\"><input type=\"checkbox\" name=\"man\" value=\"1\" "
                       "onChange=\"this.form.submit()\" checked>"));
}

// The rows of the settings page are kept between requests: every change of the store, and the
// manual boxes turned on, must show on the next page as a page made afresh shows it.
TEST_F(PagesTest, SettingsPageFollowsEveryChangeOfTheStore) {
  const auto setting = [&](const char* id) {
    return state_.LumivantaLightXML.SelectFirst("//setting[@id=$id]", {{"id", id}});
  };
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes build on each other, so their order matters. The manual mark is set before the
  // boxes are shown, which makes it appear with them. Changing an id leaves two settings called
  // L-A and none called L-C, so no later step may look up L-C. Restoring comes last because it
  // replaces the whole document.
  const Change changes[] = {
      {"rename", [&] { setting("L-C").SetAttribute("name", "Wine <cellar>"); }},
      {"open to the user level", [&] { setting("L-B").SetAttribute("access", "10"); }},
      {"close to the user level", [&] { setting("L-A").SetAttribute("access", "20"); }},
      {"manual on", [&] { setting("L-C").SetAttribute("man", "1"); }},
      {"manual boxes shown", [&] { state_.iptakeoverbtns = 2; }},
      {"manual off", [&] { setting("L-C").SetAttribute("man", "0"); }},
      {"add", [&] { LumivantaModule::AddLightSetting(state_.LumivantaLightXML); }},
      {"link to a zone",
       [&] { LumivantaModule::AddSettingToZone(state_.LumivantaLightXML, "L-B", "Z-1"); }},
      {"reorder", [&] { setting("L-C").Parent().InsertBefore(setting("L-C"), setting("L-A")); }},
      {"change an id", [&] { setting("L-C").SetAttribute("id", "L-A"); }},
      {"delete", [&] { LumivantaModule::DeleteLightSetting(state_.LumivantaLightXML, "L-B"); }},
      {"restore the store", [&] { state_.LumivantaLightXML = xml::Document::Parse(kLightsXml); }},
  };
  // These cover what a page can depend on: the level, a chosen setting with and without a dim, an
  // id in another case, and a zone with and without a choice.
  const std::pair<const char*, std::int64_t> views[] = {
      {"/moods", 10},
      {"/moods", 100},
      {"/moods?setting=L-C&dim=30", 10},
      {"/moods?setting=l-a", 20},
      {"/moods?zone=Z-1", 10},
      {"/moods?zone=Z-1&setting=L-C", 10},
  };
  for (const Change& change : changes) {
    // Every view is kept before the change, so a stale one would show after it.
    for (const auto& [target, level] : views) Page(target, level);
    {
      // Store changes are made as handlers make them.
      platform::ModuleLock lock;
      // The lock covers the change alone and is released at the end of the block, before any page
      // is asked for again.
      change.apply();
    }
    // The kept page is asked for first, from the router that saw the store before the change;
    // FreshPage then answers from a new context and puts the warm one back for the next view.
    for (const auto& [target, level] : views) {
      EXPECT_EQ(Page(target, level), FreshPage(target, level))
          << "after " << change.name << ": " << target << " at " << level;
    }
  }
}

// The kept rows stay within a bound however many views are asked for: views that read the same
// share one copy, and a view dropped to make room reads right when asked for again.
TEST_F(PagesTest, SettingsPageKeepsItsRowsWithinABound) {
  constexpr int kSettings = 400;
  constexpr int kZones = 30;  // each holding every setting: as many lists of all of them
  std::string settings;
  std::string zones;
  // Every zone's list has the same 400 settings, but its links carry the zone's id, so the lists
  // differ in text and cannot share one copy.
  for (int z = 0; z < kZones; ++z) zones += "<zone id=\"Z-" + std::to_string(z) + "\" name=\"Z\"/>";
  for (int s = 0; s < kSettings; ++s) {
    settings += "<setting id=\"L-" + std::to_string(s) + "\" name=\"Setting\"><zones>";
    for (int z = 0; z < kZones; ++z) settings += "<zone zid=\"Z-" + std::to_string(z) + "\"/>";
    settings += "</zones></setting>";
  }
  {
    platform::ModuleLock lock;
    state_.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight version=\"1\"><myunits><units/></myunits><mysettings>" + settings +
        "</mysettings><myschedules/><myzones>" + zones +
        "</myzones><myscenarios/></LumivantaLight>");
  }
  // Refers into the current context, so a MakeRouter call would leave it dangling. FreshPage is no
  // danger to it, as it moves the pointer and not the context itself.
  const mobile::SettingsList& kept = context_->settings_list;
  Page("/moods", 10);
  const std::size_t one_list = kept.KeptBytes();
  Page("/moods", 20);
  Page("/moods", 100);
  // No setting here has an access level, so levels 10, 20 and 100 see the same rows. Two more full
  // copies would triple the size; less than a tenth may be added.
  EXPECT_LT(kept.KeptBytes(), one_list + one_list / 10)
      << "three levels that see the same settings";
  for (int z = 0; z < kZones; ++z) Page("/moods?zone=Z-" + std::to_string(z), 10);
  // By now 31 different lists have been asked for, the full one and 30 zones, and fewer than the
  // size of 15 may remain, so more than half must have been dropped.
  EXPECT_LT(kept.KeptBytes(), kZones / 2 * one_list) << kZones + 1 << " lists asked for";
  // Z-0 was the first zone asked for, with 29 after it. The choice of L-7 also checks that a mark
  // is placed right in rows that are built again.
  const std::string dropped = "/moods?zone=Z-0&setting=L-7";
  EXPECT_EQ(Page(dropped, 10), FreshPage(dropped, 10));
}

TEST_F(PagesTest, StatusAsksEachUnitInTurnAndShowsTheTotals) {
  // Answers like the unit protocol: the reply handler adds each answering unit's wattage.
  struct FakeAsker : mobile::UnitStatusAsker {
    // Logs "open" here and "close" in the destructor, so the test can see that the page ends its
    // exchange with the units.
    FakeAsker(LumivantaModule::State* test, std::vector<std::string>& log, bool answers)
        : state(test), log(log), answers(answers) {
      log.push_back("open");
    }
    ~FakeAsker() override { log.push_back("close"); }
    bool HasTurn() const override { return true; }
    // The answer is stored before answered() is called, so it is ready for TakeAnswer as soon as
    // the page is told. A silent unit returns early and leaves no answer and no wattage.
    void Send(const xml::Node& unit, std::function<void()> answered) override {
      log.push_back(unit.Attribute("ip"));
      if (!answers) return;
      state->TotalWattage += 30;
      state->AvailableWattage += 120;
      answer = "<p>unit text</p>";
      answered();
    }
    // The exchange empties the slot, so an answer is handed out once and cannot be taken for the
    // next unit's.
    std::optional<std::string> TakeAnswer() override { return std::exchange(answer, {}); }
    LumivantaModule::State* state;
    std::vector<std::string>& log;
    bool answers;
    std::optional<std::string> answer;
  };
  std::vector<std::string> asked;
  bool answers = true;
  MakeRouter([&](mobile::MobileHooks& hooks) {
    // Holds `answers` by reference and makes a new asker for each exchange, so switching the
    // variable later changes the next page without another MakeRouter.
    hooks.OpenStatusExchange = [&](std::function<void()>) {
      return std::make_unique<FakeAsker>(&state_, asked, answers);
    };
  });
  // A leftover total, which the page has to clear before it asks: the expected 30.0W would be
  // 129.0W otherwise. The 25.0% is 30 out of the 120 the unit reports as available.
  state_.TotalWattage = 99;
  state_.Sunrise = {6, 5, 3};
  state_.Sunset = {21, 0, 59};
  // 90061 seconds are 86400 + 3600 + 60 + 1: one day, one hour, one minute and one second. The
  // expected texts stop before the seconds, which move on while the test runs.
  state_.StartupTime = platform::ToLocal(std::time(nullptr) - 90061);
  std::string page = Page("/status", 10);
  // The bridge is in the store too but is never asked; its row says that it is not monitored.
  EXPECT_EQ(asked, (std::vector<std::string>{"open", "10.77.0.2", "close"}));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2>Hall "
                       "&lt;1&gt; (10.77.0.2) </h2><p>Responce received in "));
  EXPECT_TRUE(Contains(page, "sec.</p><p>unit text</p></div></div>"));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><h2>Philips "
                       "hue bridge</h2><p>Not monitored in this version...</p></div></div>"));
  EXPECT_TRUE(Contains(page,
                       "<h2>Total energy consumption: 30.0W (25.0%)</h2><p>Lumivanta "
                       "Daemon 2.2.2</p><p>Server time is: "));
  EXPECT_TRUE(Contains(page, "<p>Sunrise today @ 06:05.03<br>Sunset today @ 21:00.59</p>"));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2><a "
                       "href=\"/status\">Refresh</a>"));
  EXPECT_TRUE(Contains(page, "Uptime is 1 days, 1 hours, 1 minutes and "));

  // With no unit answering, both totals stay at zero, and the page must show .0% and not the
  // result of a division by zero. Numbers below one are written without a leading zero.
  answers = false;
  page = Page("/status", 10);
  EXPECT_TRUE(Contains(page, "</h2><p>\u2022No responce in "));
  EXPECT_TRUE(Contains(page,
                       " sec. :-(</p><p><b><a href=\"/status\">Try again?</a></b></p>"
                       "</div></div>"));
  EXPECT_TRUE(Contains(page, "Total energy consumption: .0W (.0%)"));
  answers = true;
  // With snip=1 the answer holds just the parts asked for and no page around them. The search must
  // match at position 0, which proves that nothing comes before the text; the running seconds at
  // the end are left open.
  const std::string fragment = Page("/status?snip=1&energy=1&uptime=1", 10);
  EXPECT_EQ(fragment.rfind("Energy consumption: 30.0W (25.0%)<br>Uptime: 1 days, 1 hours, 1 "
                           "minutes and ",
                           0),
            0u);
  // A fragment that asks for neither part is empty.
  EXPECT_EQ(Page("/status?snip=1", 10), "");
}

TEST_F(PagesTest, StoreDownloadSendsTheDocumentsInMemory) {
  Options options;
  options.cookie = CookieFor(100);
  // Changed in memory and not saved, so finding man="1" in the download shows that it comes from
  // the live document and not from a file.
  state_.LumivantaLightXML.SelectFirst("//setting").SetAttribute("man", "1");
  const auto lights = Request("/dlxml?doc=lights", options);
  EXPECT_EQ(lights.Header("Content-Type"), "application/xml");
  EXPECT_EQ(lights.Header("Content-Description"), "File Transfer");
  EXPECT_EQ(lights.Header("Content-Disposition"), "attachment; filename=Lumivanta_lights.xml");
  EXPECT_TRUE(Contains(lights.Body(), "<setting id=\"L-A\" name=\"Kitchen &amp; Co\" man=\"1\">"));
  // The document is found with a capital letter in its name as well. With view=1 both download
  // headers are gone, so a browser shows the store instead of saving it.
  const auto prefs = Request("/dlxml?doc=Prefs&view=1", options);
  EXPECT_EQ(prefs.Header("Content-Disposition"), "");
  EXPECT_EQ(prefs.Header("Content-Description"), "");
  // Shown in the browser, the store is never sniffed into a page that runs script.
  EXPECT_EQ(prefs.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(Contains(prefs.Body(), "<dpw>admin-pw</dpw>"));
  // Another value than 1 does not count as a wish to view: "yes" still gives a download.
  EXPECT_EQ(Request("/dlxml?doc=alarm&view=yes", options).Header("Content-Disposition"),
            "attachment; filename=Lumivanta_alarm.xml");
}

}  // namespace
}  // namespace mobiletest
