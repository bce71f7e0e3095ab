/*
 * Drives the alarm page through HTTP requests and checks the answer together with what the request
 * sets off. In the query, arm sets the live state, stores it as alarmstate and runs an entry
 * action; panic runs the alarm, and with the value 2 it does so silently and leaves the state as
 * it was. Pages are compared as text, effects through the fixture's records of lights, speech,
 * mails, recordings and notifications. Background effects have to be waited for, with Settle or
 * WaitForCalls, before they are read.
 */
#include "alarm/alarm_engine_fixture.h"

namespace alarmtest {
namespace {

// The page is compared byte by byte, so the double space after body and the space after the icon
// link belong to the expected text.
const std::string kHead =
    "<html><head><link rel=\"icon\" type=\"image/vnd.microsoft.icon\" href=\"/favicon.ico\"> "
    "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1.0\"><link rel=\"stylesheet\" "
    "type=\"text/css\" href=\"/css.css\"><title>Lumivanta Daemon</title></head><body  "
    "TOPMARGIN=0 LEFTMARGIN=0 RIGHTMARGIN=0 BOTTOMMARGIN=0 MARGINHEIGHT=0 MARGINWIDTH=0><div "
    "id=\"mood_setting_list\"><div class=\"header\"><h1>Lumivanta</h1></div><div "
    "class=\"menu\"><h1><a href=\"/\">&lt; Home</a></h1></div>";
// The row of the current state carries bullets and no link; the other two link to their arm value.
const std::string kHomeArmedRows =
    "<div class=\"mood_setting_list_even\"><div id=\"slider\"><a href=\"alarm?arm=0\"><h2>"
    "Disarmed</h2></a></div></div><div class=\"mood_setting_list_odd\"><div id=\"slider\"><h2>"
    "\u2022 Home Armed \u2022</h2></div></div><div class=\"mood_setting_list_even\"><div "
    "id=\"slider\"><a href=\"alarm?arm=2\"><h2>Armed</h2></a></div></div>";
// Neither link has bullets here; the page puts them around the one that was just used, which stays
// a link.
const std::string kEmergencyUnmarked =
    "<div class=\"footer\"><p>Emergency</p></div><div class=\"mood_setting_list_odd\"><div "
    "id=\"slider\"><a href=\"alarm?arm=2&panic=1\"><h2>Panic Button</h2></a></div></div><div "
    "class=\"mood_setting_list_even\"><div id=\"slider\"><a href=\"alarm?arm=2&panic=2\"><h2>"
    "Trigger Silent Alarm</h2></a></div></div>";
const std::string kCamerasAndEnd =
    "<div class=\"footer\"><p>IP-Camera Streams</p></div><div class=\"mood_setting_list_even\">"
    "<div id=\"slider\"><a href=\"/cameras?feed=1\"><h2>Show Camera Streams</h2></a></div></div>"
    "<div class=\"footer\"><p>IP-Camera Images</p></div><div class=\"mood_setting_list_odd\">"
    "<div id=\"slider\"><a href=\"/cameras\"><h2>Show Camera Images</h2></a></div></div>"
    "<div class=\"footer\"><p>Lumivanta Daemon</p></div></div></body></html>";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Bulleted(const std::string& label) {
  return "<h2>\u2022 " + label + " \u2022</h2>";
}

class AlarmPageTest : public AlarmEngineFixture {
 protected:
  void SetUp() override {
    // A known stored value to start from, so that a later check can tell whether a request wrote
    // it.
    KTRModule::SetPrefsValue("alarmstate", "0");
    // Only the alarms of the panic and silent links mail.
    Store("disarmed").SetAttribute("alert", "0");
  }
  std::int64_t AlarmState() {
    platform::ModuleLock lock;
    return state_.AlarmState;
  }
};

TEST_F(AlarmPageTest, HomeArmingWritesTheWholePage) {
  const auto response = Request("/alarm?arm=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.Body(), kHead + kHomeArmedRows + kEmergencyUnmarked + kCamerasAndEnd);
}

struct ArmCase {
  const char* query;
  std::int64_t state;
  const char* spoken;
  const char* entry_action;
  const char* shown;
};

TEST_F(AlarmPageTest, ArmingAndDisarming) {
  // Values other than 1 and 2 end in state 0: x and 3 disarm just like 0. The second arm=2 stands
  // before arm=x so that the fall from 2 to 0 shows.
  const ArmCase cases[] = {
      {"arm=1", 1, "Lumivanta is Home Armed", "scenario S-enter-ha", "Home Armed"},
      {"arm=2", 2, "Lumivanta is Armed", "l-enter-a at 1.0", "Armed"},
      {"arm=0", 0, "Lumivanta is Disarmed", "L-enter-da at 1.0", "Disarmed"},
      {"arm=2", 2, "Lumivanta is Armed", "l-enter-a at 1.0", "Armed"},
      {"arm=x", 0, "Lumivanta is Disarmed", "L-enter-da at 1.0", "Disarmed"},
      {"arm=3", 0, "Lumivanta is Disarmed", "L-enter-da at 1.0", "Disarmed"},
  };
  for (const ArmCase& arm : cases) {
    SCOPED_TRACE(arm.query);
    lights_.clear();
    // Counts every stubbed call, not just speech; arming by itself adds one, so the last call is
    // then the spoken line.
    const std::size_t spoken_before = stubs_.Calls().size();
    const auto body = Request(std::string("/alarm?") + arm.query).Body();
    EXPECT_EQ(AlarmState(), arm.state);
    EXPECT_EQ(KTRModule::GetPrefsValue("alarmstate"), std::to_string(arm.state));
    EXPECT_EQ(lights_, Strings{arm.entry_action});
    EXPECT_TRUE(Contains(body, Bulleted(arm.shown))) << body;
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 0);
    ASSERT_TRUE(stubs_.WaitForCalls(spoken_before + 1));
    EXPECT_EQ(stubs_.Calls().back().input, arm.spoken);
  }
  Settle(0, 0);
  EXPECT_TRUE(Mails().empty());
  EXPECT_TRUE(Recordings().empty());
  EXPECT_TRUE(Notified().empty()) << "arming alone sets no alarm off";
}

TEST_F(AlarmPageTest, DisarmingStopsTheWarningAndResetsItsCount) {
  {
    platform::ModuleLock lock;
    state_.AlarmState = 2;
    state_.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Multiple);
    // A count of 10 and a running timer make up a warning in progress; disarming has to reset
    // both, not just stop the timer.
    state_.MyAlarmSpeachTimer->AlarmSpeachTimerCounter = 10;
  }
  Request("/alarm?arm=0");
  platform::ModuleLock lock;
  EXPECT_EQ(state_.MyAlarmSpeachTimer->GetMode(), platform::Timer::Mode::Off);
  EXPECT_EQ(state_.MyAlarmSpeachTimer->AlarmSpeachTimerCounter, 0);
}

TEST_F(AlarmPageTest, WithoutParametersNothingChanges) {
  {
    platform::ModuleLock lock;
    state_.AlarmState = 1;
  }
  // The live state 1 and the stored 0 differ on purpose: the page shows the live one, and a
  // request without parameters does not write it to the preferences.
  EXPECT_EQ(Request("/alarm").Body(), kHead + kHomeArmedRows + kEmergencyUnmarked + kCamerasAndEnd);
  EXPECT_EQ(AlarmState(), 1);
  EXPECT_EQ(KTRModule::GetPrefsValue("alarmstate"), "0");
  Settle(0, 0);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(lights_.empty());
}

TEST_F(AlarmPageTest, PanicLinkArmsAndRunsTheArmedAlarm) {
  const std::string body = Request("/alarm?arm=2&panic=1").Body();
  // Five spoken lines: one for arming and four for the armed alarm. The lights below show the
  // order, entry action first and then the alarm's reaction.
  Settle(2, 1, 5);
  EXPECT_EQ(AlarmState(), 2);
  EXPECT_EQ(KTRModule::GetPrefsValue("alarmstate"), "2");
  EXPECT_EQ(state_.AlarmTriggerer, "Panic Button with IP 10.77.0.5");
  EXPECT_EQ(lights_, (Strings{"l-enter-a at 1.0", "L-arm at 1.0"}));
  EXPECT_EQ(Spoken(), (Strings{"Alarm Triggered", "Alarm notifications have been sent",
                               "Camera images have been sent. The Police are on their way.",
                               "Lumivanta is Armed", "Remote video recording started"}));
  EXPECT_EQ(Mails(), (Strings{kNotification, kImages}));
  EXPECT_TRUE(Contains(smtp_.Messages()[0].text, "by Panic Button with IP 10.77.0.5"));
  EXPECT_EQ(Recordings(), (Strings{Stamp() + "-1.mp4", Stamp() + "-3.mp4"}));
  EXPECT_EQ(Notified().size(), 1u);
  EXPECT_TRUE(Contains(body, "<a href=\"alarm?arm=2&panic=1\">" + Bulleted("Panic Button")));
  EXPECT_TRUE(Contains(body, "<h2>Trigger Silent Alarm</h2>"));
  EXPECT_TRUE(Contains(body, Bulleted("Armed")));
}

TEST_F(AlarmPageTest, SilentLinkRunsTheArmedReactionAndLeavesTheStateAlone) {
  const std::string body = Request("/alarm?arm=2&panic=2").Body();
  Settle(2, 1);
  // Taken after Settle, so that the background work could still get the lock; from here on the
  // state is read directly.
  platform::ModuleLock lock;
  // arm=2 only chooses the armed reaction here: the live and the stored state stay 0 and no entry
  // action runs.
  EXPECT_EQ(state_.AlarmState, 0);
  EXPECT_FALSE(state_.SilentAlarm);
  EXPECT_EQ(KTRModule::GetPrefsValue("alarmstate"), "0");
  EXPECT_EQ(state_.AlarmTriggerer, "Silent Alarm Trigger with IP 10.77.0.5");
  EXPECT_EQ(state_.MyAlarmSpeachTimer->GetMode(), platform::Timer::Mode::Off);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(lights_.empty());
  EXPECT_EQ(Mails(), (Strings{kNotification, kImages}));
  EXPECT_EQ(Recordings(), (Strings{Stamp() + "-1.mp4", Stamp() + "-3.mp4"}));
  EXPECT_EQ(Notified().size(), 1u);
  EXPECT_TRUE(Contains(body, Bulleted("Disarmed")));
  EXPECT_TRUE(
      Contains(body, "<a href=\"alarm?arm=2&panic=2\">" + Bulleted("Trigger Silent Alarm")));
  EXPECT_TRUE(Contains(body, "<h2>Panic Button</h2>"));
}

// The silent alarm without `arm` runs the disarmed reaction; a panic of "2.0" is no silent alarm.
TEST_F(AlarmPageTest, PanicValues) {
  // Undoes the setting from SetUp, since the mail of the disarmed reaction is expected here.
  Store("disarmed").SetAttribute("alert", "1");
  {
    platform::ModuleLock lock;
    state_.AlarmState = 1;
  }
  // The run takes state 0 although the live state is 1, so one recording and one mail come and the
  // home armed scenario does not run.
  Request("/alarm?panic=2");
  Settle(1, 1);
  EXPECT_EQ(Recordings(), Strings{Stamp() + "-1.mp4"});
  EXPECT_EQ(Mails(), Strings{kNotification});
  EXPECT_TRUE(lights_.empty());
  EXPECT_EQ(AlarmState(), 1);

  // 1000 seconds on, the one-minute limit no longer holds back the second notification.
  now_ = At(1000);
  // The value is not compared as a number, or 2.0 would equal 2. It counts as an open panic in the
  // live state 1 and so runs the scenario.
  Request("/alarm?panic=2.0");
  Settle(1, 2, 1);
  EXPECT_EQ(state_.AlarmTriggerer, "Panic Button with IP 10.77.0.5");
  EXPECT_EQ(lights_, Strings{"scenario S-home"});
  EXPECT_EQ(Spoken(), Strings{"Alarm Triggered"});
}

TEST_F(AlarmPageTest, IpAlarmOffAnswers404AndDoesNothing) {
  // An empty value, a negative one and 0.5 all mean off, so a fraction is not rounded up to 1.
  for (const char* ipalarm : {"", "-1", "0.5"}) {
    SCOPED_TRACE(ipalarm);
    KTRModule::SetPrefsValue("ipalarm", ipalarm);
    const auto response = Request("/alarm?arm=2&panic=1");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.Body(), "<html><p>404 - Page Not Found</p></html>");
    EXPECT_EQ(response.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
  }
  Settle(0, 0);
  EXPECT_EQ(AlarmState(), 0);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(lights_.empty());
  EXPECT_TRUE(Notified().empty());
}

// The alarm password (or the admin's) reaches the page; the user password and no login get the
// login page and change nothing.
TEST_F(AlarmPageTest, NeedsLoginLevel20) {
  for (const char* password : {"", kUserPw}) {
    SCOPED_TRACE(password);
    // This link would arm and set off an alarm, so a state still at 0 and no notification show
    // that the login is checked before the query acts.
    const auto response = Request("/alarm?arm=2&panic=1", password);
    EXPECT_TRUE(Contains(response.Body(), "name=\"pw\"")) << response.Body();
  }
  Settle(0, 0);
  EXPECT_EQ(AlarmState(), 0);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(Notified().empty());

  EXPECT_TRUE(Contains(Request("/alarm?arm=1").Body(), Bulleted("Home Armed")));
  EXPECT_EQ(AlarmState(), 1);
  EXPECT_TRUE(Contains(Request("/alarm?arm=0").Body(), Bulleted("Disarmed")));
  EXPECT_EQ(AlarmState(), 0);
}

TEST_F(AlarmPageTest, MenuPageSpeaksThroughTheModule) {
  // The text arrives percent-decoded but otherwise unchanged: %20 becomes a space, while the
  // apostrophe and $(touch x) are spoken as they stand and not expanded by a shell.
  Request("/?say=It's%20$(touch%20x)", kUserPw);
  ASSERT_TRUE(stubs_.WaitForCalls(1));
  EXPECT_EQ(Spoken(), Strings{"It's $(touch x)"});
}

TEST_F(AlarmPageTest, WithoutAnEngineBothPathsAnswer404) {
  {
    platform::ModuleLock lock;
    // With the engine gone, the page and the trigger path each have to answer without using it,
    // and the state stays 0.
    state_.MyAlarmEngine.reset();
  }
  EXPECT_EQ(Request("/alarm?arm=2").status, 404);
  EXPECT_EQ(Request("/TRIGGER", "", testsupport::LanIps()[0]).status, 404);
  EXPECT_EQ(AlarmState(), 0);
}

}  // namespace
}  // namespace alarmtest
