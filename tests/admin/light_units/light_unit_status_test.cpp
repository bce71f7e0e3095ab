// The status tab of a light unit in a real admin session, against a simulated unit on the test
// LAN: the status request and its answer, the two settings popups and the frames they send, a
// silent unit, the answer held (not a thread) while the view waits, and the factory reset driven
// tick by tick as the browser's timer drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_unit_status.h"
#include "admin/unit_network/ip_dialog.h"
#include "admin/view_fixture.h"
#include "core/text_values.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/module_lock.h"
#include "support/lan.h"
#include "units/unit_protocol.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using admin::LightUnitStatus;
using testsupport::SimRecord;

constexpr char kMac[] = "0.17.34.51.68.1";
constexpr char kRequesting[] = "Requesting status from unit\u2026";
constexpr char kFailed[] =
    "Status request failed!\nNo responce from unit.\nClick refresh to try again.";

// Twelve channels: `color` and values of their own, named "Channel <n>".
std::string Channels(const std::string& color, const std::string& value) {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    const std::string ch = "ch" + std::to_string(n);
    xml += "<" + ch + " state=\"1\" value=\"" + value + "\" dimspeed=\"3\" color=\"" + color +
           "\" watt=\"5\">Channel " + std::to_string(n) + "</" + ch + ">";
  }
  return xml;
}

class LightUnitStatusTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    ip = testsupport::LanIps()[0];
    sim_units = {
        {{"ip", ip}, {"mac", kMac}, {"type", "LED5.1"}, {"pwm_multiplier", 3}, {"heat", 70}}};
    const std::string attributes = "mac=\"" + std::string(kMac) +
                                   "\" name=\"Kitchen\" type=\"LED5.1\" ip=\"" + ip +
                                   "\" port=\"1000\"";
    const std::string inputs = "<btn1 delay=\"7\" nc=\"1\" udp=\"1\">" + Channels("NO", "250") +
                               "</btn1><btn2 delay=\"3\" nc=\"0\" udp=\"0\">" +
                               Channels("r", "20") + "</btn2>";
    const std::string other = "<unit mac=\"0.17.34.51.68.2\" type=\"LED5.1\" ip=\"" + ip +
                              "\" port=\"1001\">" + Channels("b", "9") + "</unit>";
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units><unit " + attributes + ">" + Channels("r", "200") +
        inputs + "</unit>" + other +
        "</units></myunits><mysettings><setting id=\"L-1\"><units><unit " + attributes + ">" +
        Channels("g", "120") + "</unit>" + other +
        "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>");
  }

  xml::Node Registry() {
    return module.LumivantaLightXML.SelectFirst("/LumivantaLight/myunits/units/unit");
  }
  xml::Node Copy() { return module.LumivantaLightXML.SelectFirst("//setting/units/unit"); }

  void TearDown() override {
    for (const auto& view : tabs_) {
      ui::Session::Scope scope(&view->GetSession());
      platform::ModuleLock lock;
      if (!view->Closed()) view->Close();
    }
    {
      platform::ModuleLock lock;
      tabs_.clear();
    }
    ViewTest::TearDown();
  }

  testsupport::LightUnitSim& Sim() {
    if (!sim)
      sim = std::make_unique<testsupport::LightUnitSim>(nlohmann::json{{"units", sim_units}});
    return *sim;
  }
  std::vector<SimRecord> Frames(std::size_t count) {
    return Sim().WaitForCount([](const SimRecord& r) { return r.received && r.socket == "cmd"; },
                              count, 3s);
  }
  // Forgets the frames so far, once every one sent has been recorded.
  void ClearFrames() {
    Sim().Sync();
    Sim().ClearRecords();
  }
  std::vector<SimRecord> SettledFrames() {
    Sim().Sync();
    std::this_thread::sleep_for(150ms);
    return Frames(0);
  }

  // The status tab of `unit` as the panel opens it in session `s`: the panel in the session and
  // the view embedded, not shown yet.
  LightUnitStatus& EmbedTab(Session& s, const xml::Node& unit) {
    Sim();
    ui::Session::Scope scope(&s);
    platform::ModuleLock lock;
    auto panel = std::make_shared<admin::LightUnit>();
    panel->UnitNode = unit;
    panel->ID.SetText(unit.Attribute("mac"));
    s.MyLightUnit = panel;
    tabs_.push_back(std::make_shared<LightUnitStatus>());
    Page(s).EmbedInContentPane(*tabs_.back());
    return *tabs_.back();
  }
  // The status tab in the test's session, shown by the browser (which asks the unit for its
  // status), once the answer to that has come.
  LightUnitStatus& Open() {
    auto& view = EmbedTab(CurrentSession(), Registry());
    browser.Event(view, "sh");
    return view;
  }
  // A second admin session, its page shown.
  std::shared_ptr<Session> OtherSession() { return AdminPageTest::Open(); }
  // The browser shows `view`; back at once with the answer held.
  ui::HttpResponse SendShown(const LightUnitStatus& view) {
    const ui::Session& s = view.GetSession();
    return browser.Send(s, {{"token", s.PageToken()},
                            {"ev", {{"id", view.Id()}, {"type", "sh"}}},
                            {"values", nlohmann::json::object()}});
  }

  static std::vector<std::string> Rows(const ui::PopupMenu& popup) {
    std::vector<std::string> rows;
    for (int i = 0; i < popup.RowCount(); ++i) rows.push_back(popup.List(i));
    return rows;
  }

  RunningUnitSocket socket{module};
  std::string ip;
  nlohmann::json sim_units;  // before the first Sim()
  std::unique_ptr<testsupport::LightUnitSim> sim;

 private:
  std::vector<std::shared_ptr<LightUnitStatus>> tabs_;
};

TEST(LightUnitStatusText, MacShowsItsFieldsAsHexPairs) {
  struct Case {
    const char* mac;
    const char* shown;
  } cases[] = {
      {"0.4.163.1.2.255", "0.4.163.1.2.255 (00:04:A3:01:02:FF)"},
      {"1.300.2", "1.300.2 (01:2C:02)"},
      {"12", "12 (0C)"},
  };
  for (const Case& c : cases) EXPECT_EQ(admin::MacWithHexPairs(c.mac), c.shown) << c.mac;
}

TEST(LightUnitStatusText, AnswerTimeHasNoLeadingZero) {
  EXPECT_EQ(admin::AnswerSeconds(0.8 * 0.5), ".4");
  EXPECT_EQ(admin::AnswerSeconds(1.2346), "1.235");
  EXPECT_EQ(admin::AnswerSeconds(0.0125), ".013");
}

TEST_F(LightUnitStatusTest, ShowsTheAddressesAndTheUnitsAnswer) {
  auto& view = Open();
  EXPECT_EQ(view.macadr.Text(), "0.17.34.51.68.1 (00:11:22:33:44:01)");
  EXPECT_EQ(view.ipnum.Text(), ip);
  const std::string& text = view.StatusTxt1.Text();
  ASSERT_EQ(text.rfind("Responce received in ", 0), 0u) << text;
  EXPECT_NE(text.find(" sec.\nLumivanta LED driver Version: 5.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Channel 12: "), std::string::npos) << text;

  EXPECT_EQ(view.Label7.Text(), "PWM frequency");
  ASSERT_EQ(view.pwmpopup.RowCount(), 10);
  EXPECT_EQ(view.pwmpopup.List(0), "480 Hz");
  EXPECT_EQ(view.pwmpopup.List(9), "4800 Hz");
  EXPECT_EQ(view.pwmpopup.Text(), "1440 Hz");  // multiplier 3
  ASSERT_EQ(view.heatpopup.RowCount(), 41);
  EXPECT_EQ(view.heatpopup.List(0), "40 \u00B0C");
  EXPECT_EQ(view.heatpopup.List(35), "75 \u00B0C (default)");
  EXPECT_EQ(view.heatpopup.List(40), "80 \u00B0C");
  EXPECT_EQ(view.heatpopup.Text(), "70 \u00B0C");

  // The exchange is over, and filling the popups sent nothing but the two read requests.
  EXPECT_EQ(module.UDPSock1Mode, 0);
  EXPECT_EQ(module.UDPResult, "");
  std::vector<int> codes;
  for (const SimRecord& r : SettledFrames()) codes.push_back(static_cast<unsigned char>(r.data[1]));
  EXPECT_EQ(codes, (std::vector<int>{51, 50}));
}

TEST_F(LightUnitStatusTest, ShowsHalfTheTimeTheAnswerTook) {
  Sim().Command("fault 0 late 300");  // each of the two replies: 0.6 s for the whole answer
  auto& view = EmbedTab(CurrentSession(), Registry());
  const auto shown_at = std::chrono::steady_clock::now();
  browser.Event(view, "sh");
  const std::chrono::duration<double> round_trip = std::chrono::steady_clock::now() - shown_at;
  const std::string& text = view.StatusTxt1.Text();
  ASSERT_EQ(text.rfind("Responce received in ", 0), 0u) << text;
  const double shown = core::Val(text.substr(std::string("Responce received in ").size()));
  EXPECT_GE(shown, 0.3) << text;
  // The unit was asked and answered within the event's round trip; the text rounds to 1 ms.
  EXPECT_LE(shown, round_trip.count() / 2 + 0.0005) << text;
}

TEST_F(LightUnitStatusTest, PopupsFollowTheReportedSettings) {
  struct Case {
    const char* type;
    nlohmann::json unit;  // what the unit reports
    const char* label;
    int pwm_rows;
    const char* pwm_selected;  // "" none
    const char* heat_selected;
  } cases[] = {
      {"LED5.1",
       {{"pwm_multiplier", 3}, {"heat", 75}},
       "PWM frequency",
       10,
       "1440 Hz",
       "75 \u00B0C (default)"},
      {"LED5.1", {{"pwm_multiplier", 12}, {"heat", 30}}, "PWM frequency", 10, "", ""},
      {"DIM2.5",
       {{"type", "DIM2.5"}, {"pwm_multiplier", 4}, {"heat", 60}, {"dimmer_mode", 1}},
       "Operation mode",
       11,
       "PWM signal @ 960 Hz",
       "60 \u00B0C"},
      {"DIM2.5",
       {{"pwm_multiplier", 4}, {"dimmer_mode", 0}},
       "Operation mode",
       11,
       "0-10V dimmer",
       "60 \u00B0C"},
      {"DIM2.5",
       {{"pwm_multiplier", 0}, {"dimmer_mode", 1}},
       "Operation mode",
       11,
       "",
       "60 \u00B0C"},
  };
  auto& view = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit.dump());
    InSession([&] { Registry().SetAttribute("type", c.type); });
    Sim().Command("config 0 " + c.unit.dump());
    browser.Click(view.Button1);
    EXPECT_EQ(view.Label7.Text(), c.label);
    EXPECT_EQ(view.pwmpopup.RowCount(), c.pwm_rows);
    EXPECT_EQ(view.pwmpopup.Text(), c.pwm_selected);
    EXPECT_EQ(view.heatpopup.Text(), c.heat_selected);
  }
  EXPECT_EQ(view.pwmpopup.List(1), "PWM signal @ 240 Hz");
  EXPECT_EQ(view.pwmpopup.List(10), "PWM signal @ 2400 Hz");
}

TEST_F(LightUnitStatusTest, AChosenSettingReachesTheUnitAndTheStatusIsAskedAgain) {
  struct Case {
    const char* type;
    bool heat;  // the heat popup, else the PWM popup
    const char* row;
    int byte2, byte3, byte4;
  } cases[] = {
      {"LED5.1", false, "1440 Hz", 3, 0, 0},
      {"LED5.1", true, "75 \u00B0C (default)", 0, 75, 0},
      {"DIM2.5", false, "0-10V dimmer", 1, 0, 0},
      {"DIM2.5", false, "PWM signal @ 960 Hz", 4, 0, 1},
  };
  auto& view = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    InSession([&] { Registry().SetAttribute("type", c.type); });
    // The unit runs otherwise: at 70 degrees, multiplier 1, in PWM mode.
    Sim().Command(
        "config 0 " +
        nlohmann::json{{"type", c.type}, {"heat", 70}, {"pwm_multiplier", 1}, {"dimmer_mode", 1}}
            .dump());
    browser.Click(view.Button1);
    ui::PopupMenu& popup = c.heat ? view.heatpopup : view.pwmpopup;
    const int row = popup.FindRowText(c.row);
    ASSERT_GE(row, 0);
    ASSERT_NE(popup.ListIndex(), row);
    ClearFrames();
    const auto chosen = std::chrono::steady_clock::now();
    browser.Select(popup, row);

    const std::vector<SimRecord> frames = Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    const std::string& configure = frames[0].data;
    EXPECT_EQ(configure[1], 4);
    EXPECT_EQ(static_cast<unsigned char>(configure[2]), c.byte2);
    EXPECT_EQ(static_cast<unsigned char>(configure[3]), c.byte3);
    EXPECT_EQ(static_cast<unsigned char>(configure[4]), c.byte4);
    // The status is asked again a second later, and the popup shows what the unit took.
    EXPECT_EQ(frames[1].data[1], 51);
    EXPECT_GE(frames[1].ReachedUs() - frames[0].ReachedUs(), 950'000);
    EXPECT_GE(std::chrono::steady_clock::now() - chosen, 1s);
    EXPECT_EQ(popup.Text(), c.row);
  }
}

TEST_F(LightUnitStatusTest, ASilentUnitGivesTheFailureText) {
  Sim().Command("fault 0 silent on");
  auto& view = Open();
  EXPECT_EQ(view.StatusTxt1.Text(), kFailed);
  EXPECT_EQ(view.pwmpopup.RowCount(), 0);
  EXPECT_EQ(view.heatpopup.RowCount(), 0);
  EXPECT_EQ(view.Label7.Text(), "PWM frequency");
  EXPECT_EQ(module.UDPSock1Mode, 0);
  EXPECT_EQ(module.UDPResult, "");

  // A refresh shows the request at the press, before it runs at the release.
  browser.Event(view.Button1, "md");
  EXPECT_EQ(view.StatusTxt1.Text(), kRequesting);
  browser.Event(view.Button1, "mu");
  EXPECT_EQ(view.StatusTxt1.Text(), kFailed);
}

TEST_F(LightUnitStatusTest, AReplyFromAnotherPortIsNotTaken) {
  // Only the asked unit's address and port answer a status request.
  Sim().Command("fault 0 wrongport on");
  auto& view = Open();
  EXPECT_EQ(view.StatusTxt1.Text(), kFailed);
}

TEST_F(LightUnitStatusTest, AnotherSessionIsAnsweredWhileTheViewWaitsForASilentUnit) {
  Sim().Command("fault 0 silent on");
  auto& view = EmbedTab(CurrentSession(), Registry());
  ui::HttpResponse held = SendShown(view);
  ASSERT_TRUE(held.held) << "the view's wait holds a thread";

  // A second administrator opens the page and the light units' section meanwhile.
  const std::shared_ptr<Session> other = OtherSession();
  PressArrow(*other, "Lumivanta Units");
  EXPECT_FALSE(held.held->Take()) << "answered before the unit's time was up";

  const ui::HttpResponse answer = held.held->Await();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Status request failed!"), std::string::npos) << answer.body;
  EXPECT_EQ(view.StatusTxt1.Text(), kFailed);
  EXPECT_EQ(module.UDPSock1Mode, 0);
}

TEST_F(LightUnitStatusTest, TwoViewsAskingAtOnceGetTheirOwnUnitsAnswersInTurn) {
  const std::string porch_ip = testsupport::LanIps().at(1);
  sim_units.push_back({{"ip", porch_ip}, {"mac", "0.17.34.51.68.3"}, {"temp", 55}});
  Sim().Command("fault 0 late 300");  // the kitchen's answer takes 0.6 s: the porch's asker waits
  const xml::Node porch = InSession([&] {
    const xml::Node unit =
        module.LumivantaLightXML.SelectFirst("//myunits/units").AppendElement("unit");
    unit.SetAttribute("mac", "0.17.34.51.68.3");
    unit.SetAttribute("type", "LED5.1");
    unit.SetAttribute("ip", porch_ip);
    unit.SetAttribute("port", "1000");
    for (int n = 1; n <= 12; ++n) {
      const xml::Node ch = unit.AppendElement("ch" + std::to_string(n));
      ch.SetAttribute("color", "w");
      ch.SetAttribute("watt", "5");
      ch.SetText("Porch " + std::to_string(n));
    }
    return unit;
  });
  auto& kitchen_view = EmbedTab(CurrentSession(), Registry());
  const std::shared_ptr<Session> other = OtherSession();
  auto& porch_view = EmbedTab(*other, porch);

  ui::HttpResponse kitchen = SendShown(kitchen_view);
  ui::HttpResponse porch_answer = SendShown(porch_view);
  ASSERT_TRUE(kitchen.held && porch_answer.held);
  porch_answer = porch_answer.held->Await();
  kitchen = kitchen.held->Await();

  const std::string& kitchen_text = kitchen_view.StatusTxt1.Text();
  const std::string& porch_text = porch_view.StatusTxt1.Text();
  EXPECT_NE(kitchen_text.find("     Channel 12: "), std::string::npos) << kitchen_text;
  EXPECT_EQ(kitchen_text.find("Porch"), std::string::npos) << kitchen_text;
  EXPECT_NE(porch_text.find("Circuit temp: 55"), std::string::npos) << porch_text;
  EXPECT_NE(porch_text.find("     Porch 12: "), std::string::npos) << porch_text;
  EXPECT_NE(porch_answer.body.find("Porch 12: "), std::string::npos);
  // The porch's half round trip counts from its own question, not from the kitchen's.
  const double porch_seconds =
      core::Val(porch_text.substr(std::string("Responce received in ").size()));
  EXPECT_LT(porch_seconds, 0.3) << porch_text;

  // In turn: the porch unit was asked once the kitchen unit's answer was complete.
  // The simulator reports its records on its own time: each is waited for, not read as it stands.
  std::int64_t kitchen_done = 0, porch_asked = 0;
  for (const SimRecord& r : Sim().WaitForCount(
           [](const SimRecord& r) { return r.received && r.socket == "cmd" && r.unit == "1"; }, 1,
           3s)) {
    if (porch_asked == 0) porch_asked = r.t_us;
  }
  for (const SimRecord& r : Sim().WaitForCount(
           [](const SimRecord& r) {
             return !r.received && r.socket == "cmd" && r.unit == "0" && r.data[1] == 50;
           },
           1, 3s))
    kitchen_done = r.t_us;
  ASSERT_NE(kitchen_done, 0);
  ASSERT_NE(porch_asked, 0);
  EXPECT_GT(porch_asked, kitchen_done);
}

TEST_F(LightUnitStatusTest, AViewClosedOrASessionEndedDuringTheWaitIsLeftAlone) {
  // Closing the view ends its wait at once; a session ended under a view that stays open (as
  // this one, embedded straight in the content pane, does) finds it closed at the answer.
  struct Case {
    const char* what;
    bool end_session;  // else the view alone closes
  } cases[] = {{"view closed", false}, {"session ended", true}};
  Sim().Command("fault 0 late 400");  // the whole answer would take 0.8 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<Session> s = OtherSession();
    auto& view = EmbedTab(*s, Registry());
    ClearFrames();
    ui::HttpResponse held = SendShown(view);
    ASSERT_TRUE(held.held);
    ASSERT_TRUE(Sim().WaitFor([](const SimRecord& r) { return r.received; }, 3s));
    {
      ui::Session::Scope scope(s.get());
      platform::ModuleLock lock;
      if (c.end_session) {
        s->Quit();
      } else {
        view.Close();
      }
    }
    held.held->Await();
    if (!c.end_session) {
      EXPECT_FALSE(
          Sim().WaitFor([](const SimRecord& r) { return !r.received && r.data[1] == 50; }, 0ms))
          << "the answer waited for the unit";
    }
    // The unit's late answer comes in and nothing takes it.
    ASSERT_TRUE(
        Sim().WaitFor([](const SimRecord& r) { return !r.received && r.data[1] == 50; }, 3s));
    std::this_thread::sleep_for(100ms);
    platform::ModuleLock lock;
    EXPECT_EQ(view.StatusTxt1.Text(), kRequesting);
    EXPECT_EQ(module.UDPSock1Mode, 0);
    EXPECT_EQ(module.UDPResult, "");
    // The exchange has passed on: the next asker has the turn.
    LumivantaModule::StatusExchange next([] {});
    EXPECT_TRUE(next.HasTurn());
  }
}

TEST_F(LightUnitStatusTest, ThePencilShowsTheNetworkSettingsOfTheOpenUnit) {
  auto& view = Open();
  browser.Click(view.ImageView1);
  EXPECT_TRUE(CurrentPage().IPDialog1.Visible());
  const admin::IPDialog& dialog =
      InSession([&]() -> admin::IPDialog& { return admin::IPDialog::Of(CurrentPage()); });
  EXPECT_EQ(dialog.UnitNode, Registry());
  EXPECT_EQ(dialog.Label1.Text(), "IP config for " + std::string(kMac));
  // It logs in to the unit at once.
  EXPECT_TRUE(Sim().WaitFor(
      [](const SimRecord& r) { return r.received && r.socket == "cfg" && r.data == "LKd3Wo9"; },
      3s));
}

class FactoryResetTest : public LightUnitStatusTest {
 protected:
  void Tick(LightUnitStatus& view) { browser.Event(view.Timer1, "tick"); }
};

TEST_F(FactoryResetTest, ThirteenFramesOneATickThenTheStatus) {
  auto& view = Open();
  EXPECT_EQ(view.Timer1.Period(), 10000ms);
  ClearFrames();
  Tick(view);  // idle: nothing
  EXPECT_TRUE(SettledFrames().empty());

  browser.Click(view.Button2);
  EXPECT_EQ(view.StatusTxt1.Text(), "Resetting the unit to the default factory state...");
  EXPECT_EQ(view.Timer1.Period(), 500ms);
  EXPECT_FALSE(view.ProgressWheel1.Visible());

  for (int step = 0; step < 12; ++step) Tick(view);
  EXPECT_TRUE(view.ProgressWheel1.Visible());
  EXPECT_EQ(view.StatusTxt1.Text(),
            "Restoring UDP broadcast event notifications...\n"
            "Restoring input NO/NC modes...\n"
            "Restoring input On/Off modes...\n"
            "Restoring input functionality...\n"
            "Restoring temperature, PWM & dimmer functionality...\n"
            "Restoring input 6 setting...\n"
            "Restoring input 5 setting...\n"
            "Restoring input 4 setting...\n"
            "Restoring input 3 setting...\n"
            "Restoring input 2 setting...\n"
            "Restoring input 1 setting...\n"
            "Restoring the default setting...\n"
            "Resetting the unit to the default factory state...");
  EXPECT_EQ(view.pwmpopup.ListIndex(), 0);
  EXPECT_EQ(view.heatpopup.Text(), "75 \u00B0C (default)");

  Tick(view);
  EXPECT_EQ(view.StatusTxt1.Text(), "Factory settings have been restored!");
  const std::vector<SimRecord> frames = Frames(13);
  ASSERT_EQ(frames.size(), 13u);
  std::vector<int> codes;
  for (const SimRecord& r : frames) codes.push_back(static_cast<unsigned char>(r.data[1]));
  EXPECT_EQ(codes, (std::vector<int>{3, 11, 12, 13, 14, 15, 16, 4, 5, 6, 7, 8, 0}));
  // Input 3's preset: its own channel full, the others kept.
  EXPECT_EQ(static_cast<unsigned char>(frames[3].data[4]), 250);
  EXPECT_EQ(static_cast<unsigned char>(frames[3].data[5]), 251);
  // The factory configuration: multiplier 1, 75 degrees, 0-10 V mode.
  EXPECT_EQ(frames[7].data.substr(2, 3), std::string("\x01\x4b\x00", 3));
  EXPECT_EQ(static_cast<unsigned char>(frames[12].data[13]), 50);
  // The unit took the factory configuration; the popups were set without sending anything.
  EXPECT_EQ(Sim().State("0")["heat"], 75);
  EXPECT_EQ(Sim().State("0")["pwm_multiplier"], 1);

  Tick(view);  // the status of the reset unit ends the sequence
  EXPECT_EQ(view.StatusTxt1.Text().rfind("Responce received in ", 0), 0u);
  EXPECT_EQ(view.goCounter, -1);
  EXPECT_FALSE(view.ProgressWheel1.Visible());
  EXPECT_EQ(view.Timer1.Period(), 10000ms);
  EXPECT_EQ(Frames(15).back().data[1], 50);
  Tick(view);
  EXPECT_EQ(SettledFrames().size(), 15u);
}

TEST_F(FactoryResetTest, TheLastStepResetsTheStoredUnitAndSavesIt) {
  auto& view = Open();
  browser.Click(view.Button2);
  for (int step = 0; step < 13; ++step) Tick(view);

  InSession([&] {
    for (int n = 0; n < 12; ++n) {
      SCOPED_TRACE(n);
      const xml::Node ch = Registry().ElementAt(n);
      EXPECT_EQ(ch.Attribute("value"), "50");
      EXPECT_EQ(ch.Attribute("dimspeed"), "10");
      EXPECT_EQ(ch.Attribute("color"), "w");
      EXPECT_EQ(ch.Attribute("state"), "1");
      EXPECT_EQ(ch.Attribute("watt"), "5");
      EXPECT_EQ(ch.Text(), "Channel " + std::to_string(n + 1));
      // Every copy turns white; only the registry's levels change.
      EXPECT_EQ(Copy().ElementAt(n).Attribute("color"), "w");
      EXPECT_EQ(Copy().ElementAt(n).Attribute("value"), "120");
      for (const char* input : {"btn1", "btn2"}) {
        const xml::Node btn_ch = Registry().FirstElementChild(input).ElementAt(n);
        EXPECT_EQ(btn_ch.Attribute("color"), "w");
        EXPECT_NE(btn_ch.Attribute("dimspeed"), "10");
      }
    }
    const xml::Node btn1 = Registry().FirstElementChild("btn1");
    EXPECT_EQ(btn1.Attribute("delay"), "0");
    EXPECT_EQ(btn1.Attribute("nc"), "1");
    EXPECT_EQ(btn1.Attribute("udp"), "1");
    EXPECT_EQ(Registry().FirstElementChild("btn2").Attribute("delay"), "0");
    // The other unit keeps its colours.
    for (const xml::Node& other : module.LumivantaLightXML.Select("//unit[@port='1001']"))
      EXPECT_EQ(other.ElementAt(0).Attribute("color"), "b");
  });
  EXPECT_NE(LightsFile().find("dimspeed=\"10\" color=\"w\""), std::string::npos);
}

TEST_F(FactoryResetTest, APressWhileRunningStartsAgain) {
  auto& view = Open();
  browser.Click(view.Button2);
  ClearFrames();
  for (int step = 0; step < 5; ++step) Tick(view);
  ASSERT_EQ(Frames(5).size(), 5u);
  ClearFrames();
  browser.Click(view.Button2);
  EXPECT_EQ(view.StatusTxt1.Text(), "Resetting the unit to the default factory state...");
  Tick(view);
  Tick(view);
  const std::vector<SimRecord> frames = Frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data[1], 3);
  EXPECT_EQ(frames[1].data[1], 11);
}

TEST_F(FactoryResetTest, AStepWithoutItsPanelRunsAgainAtTheNextTick) {
  auto& view = Open();
  browser.Click(view.Button2);
  std::shared_ptr<admin::LightUnit> panel;
  InSession([&] {
    panel = CurrentSession().MyLightUnit.Held();
    CurrentSession().MyLightUnit = nullptr;
  });
  ClearFrames();
  Tick(view);
  EXPECT_EQ(view.goCounter, 0);
  EXPECT_TRUE(SettledFrames().empty());
  InSession([&] { CurrentSession().MyLightUnit = panel; });
  Tick(view);
  EXPECT_EQ(view.goCounter, 1);
  EXPECT_EQ(Frames(1).at(0).data[1], 3);
}

}  // namespace
}  // namespace admintest
