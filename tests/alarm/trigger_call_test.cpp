/*
 * Sends trigger requests from different addresses and checks both the answer and whether an alarm
 * really ran. An alarm shows in three places: the light action of the state's reaction, the
 * triggerer's name and one more notification. The fixture keeps its state across the cases of a
 * test, so lights, triggerer and notification time are reset before each request, while
 * notifications add up.
 */
#include "alarm/alarm_engine_fixture.h"

namespace alarmtest {
namespace {

// The same answer whether or not an alarm ran, so a camera cannot tell from it that it was
// inactive; the tests have to look at the effects.
constexpr const char* kOk = "<html><body><p>OK!</p></body></html>";
constexpr const char* kNotFound = "<html><body><p>404: File Not Found</p></body></html>";

class TriggerCallTest : public AlarmEngineFixture {
 protected:
  // A recording time of "0" also keeps the reactions from starting a media player.
  void SetUp() override {
    // No mails: what counts here is whether an alarm runs.
    for (const char* reaction : {"disarmed", "homearmed", "armed"}) {
      Store(reaction).SetAttribute("alert", "0");
      Store(reaction).SetAttribute("recdur", "0");
    }
  }
};

// Empty lights and an empty triggerer together mean that no alarm is expected.
struct TriggerCase {
  const char* name;
  std::int64_t state;
  std::string target;
  std::string remote;
  std::string password;  // the caller's login, "" none
  int status;
  std::string body;  // "" for the login page
  Strings lights;    // the reaction's light action when the alarm runs
  std::string triggerer;
};

// The caller's address picks the first stored camera that has it, and that camera must be active
// in the current state. The path matches in either case and with a trailing "/" or "?". A
// logged-in browser gets the 404 page, an unknown address the login page with status 200.
TEST_F(TriggerCallTest, RunsTheAlarmOnlyForAStoredCameraActiveInTheState) {
  const std::string gate = testsupport::LanIps()[0];
  const TriggerCase cases[] = {
      {"camera active in home armed",
       1,
       "/TRIGGER",
       gate,
       "",
       200,
       kOk,
       {"scenario S-home"},
       "Gate with IP " + gate},
      {"camera active when disarmed",
       0,
       "/trigger/",
       gate,
       "",
       200,
       kOk,
       {"L-dis at 1.0"},
       "Gate with IP " + gate},
      {"the first of two cameras with the address counts",
       2,
       "/Trigger?",
       gate,
       "",
       200,
       kOk,
       {},
       ""},
      {"IP alarm off", -1, "/TRIGGER", gate, "", 200, kOk, {}, ""},
      {"another camera active when armed",
       2,
       "/TRIGGER",
       "10.77.0.8",
       "",
       200,
       kOk,
       {"L-arm at 1.0"},
       "Porch with IP 10.77.0.8"},
      {"a logged-in browser", 1, "/TRIGGER", kPhone, kAlarmPw, 404, kNotFound, {}, ""},
      {"an unknown address", 1, "/TRIGGER", "10.77.0.6", "", 200, "", {}, ""},
  };
  // A running total over the cases: 1 and 2 after the first two, 3 after Porch, and unchanged by
  // the others.
  std::size_t notifications = 0;
  for (const TriggerCase& call : cases) {
    SCOPED_TRACE(call.name);
    lights_.clear();
    {
      platform::ModuleLock lock;
      state_.AlarmState = call.state;
      state_.AlarmTriggerer = "";
      // Without this, the time left by an earlier case's alarm could influence the notification of
      // the next.
      state_.LastAlarmHTTPNotificationTime.reset();
    }
    const auto response = Request(call.target, call.password, call.remote);
    EXPECT_EQ(response.status, call.status);
    if (call.body.empty()) {
      // The login page is recognised by its password field.
      EXPECT_NE(response.Body().find("name=\"pw\""), std::string::npos) << response.Body();
    } else {
      EXPECT_EQ(response.Body(), call.body);
      EXPECT_EQ(response.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
      EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
    }
    EXPECT_EQ(lights_, call.lights);
    EXPECT_EQ(state_.AlarmTriggerer, call.triggerer);
    if (!call.triggerer.empty()) ++notifications;
    // Also done when no alarm is expected, to show that the total did not grow.
    Settle(0, notifications);
    EXPECT_EQ(Notified().size(), notifications);
  }
}

// A camera's address is no login anywhere but on the trigger path.
TEST_F(TriggerCallTest, CameraAddressGetsNothingElsewhere) {
  const std::string gate = testsupport::LanIps()[0];
  {
    platform::ModuleLock lock;
    // The state in which this same address does set off an alarm on the trigger path, so a refusal
    // here cannot come from an inactive camera.
    state_.AlarmState = 1;
  }
  for (const char* target :
       {"/alarm?arm=2&panic=1", "/alarm?panic=2", "/", "/cameras", "/status", "/moods"}) {
    SCOPED_TRACE(target);
    const auto response = Request(target, "", gate);
    EXPECT_NE(response.Body().find("name=\"pw\""), std::string::npos) << response.Body();
  }
  Settle(0, 0);
  platform::ModuleLock lock;
  // Still 1, so the "arm=2" request changed nothing before the login page was sent.
  EXPECT_EQ(state_.AlarmState, 1);
  EXPECT_TRUE(lights_.empty());
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(Notified().empty());
  EXPECT_EQ(state_.AlarmTriggerer, "");
}

}  // namespace
}  // namespace alarmtest
