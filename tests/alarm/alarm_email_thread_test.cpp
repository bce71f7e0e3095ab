/*
 * Runs the real alarm e-mail thread against simulated cameras, a local SMTP server and stubbed
 * speech, and checks which mails go out, to whom, with which pictures, and what is said aloud.
 * SetUp builds the alarm store as XML; a test changes attributes of that store, calls RunAlarm
 * with an alarm state and then reads what the mail server and the speech stub recorded. Each run
 * uses a new thread object, so what carries over between runs is in the shared state, the alarm
 * properties and the recording folder. Time comes from a fixed wall clock that a test moves by
 * assigning now_ between runs.
 */
#include "alarm/alarm_email_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "alarm/lan_cameras.h"
#include "alarm/stub_programs.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "support/lan.h"
#include "support/simulated_camera.h"
#include "support/smtp_server.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using alarmtest::CameraAt;
using testsupport::SimulatedCamera;
using testsupport::SmtpTestServer;
using Strings = std::vector<std::string>;

constexpr const char* kNotification = "Lumivanta Alarm Notification!";
constexpr const char* kImages = "Lumivanta Alarm Camera Images!";
constexpr const char* kSent = "Alarm notifications have been sent";
constexpr const char* kImagesSent = "Camera images have been sent. The Police are on their way.";

// Only the epoch moves with the offset; the calendar fields stay at 09:05:07. At(120) is therefore
// two minutes later for elapsed-time checks, yet picture names and mail texts keep the same stamp.
platform::LocalDateTime At(std::time_t offset_seconds) {
  platform::LocalDateTime time;
  time.year = 2026;
  time.month = 3;
  time.day = 3;
  time.hour = 9;
  time.minute = 5;
  time.second = 7;
  // 2026-03-03 09:05:07 read as UTC, in seconds since 1970.
  time.epoch = 1'772'528'707 + offset_seconds;
  return time;
}

// Two cameras on the LAN (positions 1 and 3 of the store; position 2 has too short an address),
// a mail server, stub speech, and the alarm e-mail thread over an alarm store.
class AlarmEmailThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stubs_.Add("espeak-ng");
    speaker_.Speak = true;
    loop_.Start();
    std::filesystem::create_directory(recordings_);
    state_.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm><cams>"
        "<cam name=\"Gate\" ip=\"" +
        gate_.SnapshotUrl().substr(7, 9) + "\" imgURL=\"" + gate_.SnapshotUrl() +
        "\" un=\"admin\" pw=\"gate:pw\" DA=\"1\" HA=\"1\" A=\"1\"/>"
        "<cam name=\"Short\" imgURL=\"http://x/1\" DA=\"1\" HA=\"1\" A=\"1\"/>"
        "<cam name=\"Garden\" imgURL=\"" +
        garden_.SnapshotUrl() +
        "\" un=\"viewer\" pw=\"garden\" DA=\"0\" HA=\"0\" A=\"0\"/>"
        "</cams><actions><disarmed recdur=\"0\" alert=\"10\"/><homearmed alert=\"1\"/>"
        "<armed recdur=\"300\" alert=\"10\"/></actions>"
        "<emails smtp=\"127.0.0.1\" from=\"daemon@home.test\" un=\"\" epw=\"\" ssl=\"0\">"
        "<email adr=\"alarm@home.test\" mode=\"1\"/><email adr=\"pics@home.test\" mode=\"2\"/>"
        "<email adr=\"both@home.test\" mode=\"1\"/><email adr=\"both@home.test\" mode=\"2\"/>"
        "<email adr=\"neither@home.test\" mode=\"3\"/>"
        "</emails></LumivantaAlarm>");
    // The folder and the server's port are known only at run time, so they are added to the parsed
    // store.
    Store("LumivantaAlarm").SetAttribute("recloc", platform::ToShellPath(recordings_));
    Store("emails").SetAttribute("port", std::to_string(smtp_.Port()));
    properties_.AlarmTriggerer = "Panic Button with IP 10.77.0.5";
    services_.prefsFolder = folder_.Path();
  }
  // The loop stops while the state, services and speaker still exist; those members are declared
  // after it and so are destroyed before it.
  void TearDown() override { loop_.Stop(); }

  // Yields the first match in the document, so Store("cam") is Gate.
  xml::Node Store(const std::string& name) { return state_.AlarmXML.SelectFirst("//" + name); }

  // One run of the thread for an alarm in `state`; waits until it has ended.
  void RunAlarm(std::int64_t state, bool silent = false) {
    AlarmEmailThread thread(state_, properties_, speaker_, loop_, services_);
    // Pins the default wait for snapshots before shortening it, so that a test with a silent
    // camera ends soon.
    EXPECT_EQ(thread.snapshot_wait, 10s);
    thread.snapshot_wait = 2s;
    {
      // The state is handed over and the thread started under the module lock, as the second Run
      // must find the first still in progress. The lock is released before the wait below.
      platform::ModuleLock lock;
      thread.thisAlarmState = state;
      thread.thisSilentAlarm = silent;
      ASSERT_TRUE(thread.Run());
      EXPECT_FALSE(thread.Run()) << "one run at a time";
    }
    // Polls for at most 3000 x 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(thread.IsRunning());
  }

  // The subjects of the messages that arrived since the last call.
  Strings NewSubjects() {
    // Leaves time for a surplus mail to arrive, so that an unexpected one shows up in the
    // comparison.
    std::this_thread::sleep_for(100ms);
    const auto messages = smtp_.Messages();
    Strings subjects;
    for (std::size_t i = seen_; i < messages.size(); ++i) {
      subjects.push_back(messages[i].Header("Subject"));
    }
    // Remembers how many messages were handed out; the next call starts behind them.
    seen_ = messages.size();
    return subjects;
  }

  Strings Spoken() {
    Strings texts;
    for (const auto& call : stubs_.Calls()) texts.push_back(call.input);
    return texts;
  }

  // The text expected in both mails at At(0); the seconds follow a dot, not a colon.
  std::string Body() const {
    return "Your Lumivanta Alarm was triggered on 2026-03-03 @ 09:05.07 by Panic Button with IP "
           "10.77.0.5";
  }

  SimulatedCamera gate_{CameraAt(0, SimulatedCamera::Auth::kDigest, "admin", "gate:pw", 1)};
  SimulatedCamera garden_{CameraAt(1, SimulatedCamera::Auth::kBasic, "viewer", "garden", 2)};
  SmtpTestServer smtp_{SmtpTestServer::Mode::kPlain};
  alarmtest::StubPrograms stubs_;  // after the mail server, which needs the full PATH to start
  // Before the loop and the threads, so that it outlives every reader.
  platform::LocalDateTime now_ = At(0);
  platform::ScopedWallClock wall_clock_{[this] { return now_; }};
  platform::EventLoop loop_{2};
  testsupport::TempFolder folder_;
  // Initialised from folder_, which must stay declared above it. The space in the name exercises
  // the path handling.
  std::filesystem::path recordings_ = folder_ / "Alarm Pictures";
  State state_;
  AlarmProperties properties_;
  Speaker speaker_;
  AlarmServices services_;
  std::size_t seen_ = 0;
};

TEST_F(AlarmEmailThreadTest, NotificationThenPicturesOfEveryCameraWhenArmed) {
  RunAlarm(2);
  const auto mails = smtp_.Messages();
  ASSERT_EQ(mails.size(), 2u);

  EXPECT_EQ(mails[0].Header("Subject"), kNotification);
  // An address with two entries, one per mode, gets both mails; the address with mode 3 gets
  // neither.
  EXPECT_EQ(mails[0].rcpt_tos, (Strings{"alarm@home.test", "both@home.test"}));
  EXPECT_EQ(mails[0].mail_from, "daemon@home.test");
  EXPECT_EQ(mails[0].text, Body());
  EXPECT_EQ(mails[0].Header("X-Mailer"), "Lumivanta Daemon 2.2.2");
  EXPECT_TRUE(mails[0].attachments.empty());

  EXPECT_EQ(mails[1].Header("Subject"), kImages);
  EXPECT_EQ(mails[1].rcpt_tos, (Strings{"pics@home.test", "both@home.test"}));
  EXPECT_EQ(mails[1].text, Body());
  EXPECT_EQ(mails[1].Header("X-Mailer"), "Lumivanta Daemon 2.2.2");
  ASSERT_EQ(mails[1].attachments.size(), 2u);
  // The stamp of the alarm, then the camera's one-based position in the store. The unusable second
  // camera keeps its number, so the names go from 1 to 3.
  EXPECT_EQ(mails[1].attachments[0].file_name, "20260303090507-1.jpg");
  EXPECT_EQ(mails[1].attachments[1].file_name, "20260303090507-3.jpg");
  for (const auto& attachment : mails[1].attachments) {
    EXPECT_EQ(attachment.content_type, "image/jpeg");
  }
  EXPECT_TRUE(mails[1].attachments[0].bytes == gate_.Jpeg());
  EXPECT_TRUE(mails[1].attachments[1].bytes == garden_.Jpeg());
  EXPECT_TRUE(platform::ReadFile(recordings_ / "20260303090507-3.jpg") == garden_.Jpeg());

  // Speech is recorded by a separate program, so its calls may arrive after the thread has ended.
  ASSERT_TRUE(stubs_.WaitForCalls(2));
  EXPECT_EQ(Spoken(), (Strings{kSent, kImagesSent}));
  EXPECT_EQ(stubs_.Calls()[0].argv, (Strings{"-v", "en+m3", "--stdin"}));
}

// "1" asks for the notification, "2" for the pictures and "10" for both; the other values tried
// here send nothing.
TEST_F(AlarmEmailThreadTest, AlertModeChoosesTheMails) {
  struct Case {
    const char* alert;
    Strings subjects;
  };
  for (const Case& c :
       {Case{"0", {}}, Case{"1", {kNotification}}, Case{"2", {kImages}}, Case{"3", {}},
        Case{"8", {}}, Case{"11", {}}, Case{"10", {kNotification, kImages}}}) {
    SCOPED_TRACE(c.alert);
    // Clears what the previous case left behind. The clock stands still here, so the once-a-minute
    // limit would otherwise swallow the next notification.
    properties_ = AlarmProperties{};
    Store("armed").SetAttribute("alert", c.alert);
    RunAlarm(2);
    EXPECT_EQ(NewSubjects(), c.subjects);
  }
}

TEST_F(AlarmEmailThreadTest, TheStateHandedOverPicksReactionAndCameras) {
  // Home armed asks for the notification only; the live state plays no part.
  RunAlarm(1);
  EXPECT_EQ(NewSubjects(), Strings{kNotification});
  // Disarmed: only the cameras marked for it, and nothing is said.
  now_ = At(120);
  RunAlarm(0);
  const auto mails = smtp_.Messages();
  // One mail from the home armed run, then notification and pictures from the disarmed one, since
  // 120 seconds are past the limit.
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[2].Header("Subject"), kImages);
  ASSERT_EQ(mails[2].attachments.size(), 1u);
  EXPECT_EQ(mails[2].attachments[0].file_name, "20260303090507-1.jpg");
  ASSERT_TRUE(stubs_.WaitForCalls(1));
  // A late utterance from the disarmed run would appear within this time; the one expected text
  // belongs to the home armed run.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Spoken(), Strings{kSent});
}

TEST_F(AlarmEmailThreadTest, SilentAlarmMailsWithoutAWord) {
  RunAlarm(2, true);
  EXPECT_EQ(NewSubjects(), (Strings{kNotification, kImages}));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(stubs_.Calls().empty());
}

// The limit holds back the notification only; pictures go out on every run. It counts from the
// last notification sent: 30 and 60 seconds after it are too early, 61 is enough.
TEST_F(AlarmEmailThreadTest, NotificationAtMostOnceAMinute) {
  RunAlarm(2);
  EXPECT_EQ(NewSubjects(), (Strings{kNotification, kImages}));
  now_ = At(30);
  RunAlarm(2);
  EXPECT_EQ(NewSubjects(), Strings{kImages});
  now_ = At(60);
  RunAlarm(2);
  EXPECT_EQ(NewSubjects(), Strings{kImages});
  now_ = At(61);
  RunAlarm(2);
  EXPECT_EQ(NewSubjects(), (Strings{kNotification, kImages}));
}

TEST_F(AlarmEmailThreadTest, ErrorPagesAreAttachedSilentCamerasAreNot) {
  // Points Gate at a path it does not serve, so the camera answers with an error page instead of a
  // picture.
  Store("cam").SetAttribute("imgURL", "http://" + testsupport::LanIps()[0] + "/wrong.jpg");
  Store("LumivantaAlarm").SetAttribute("recloc", "");
  garden_.GoOffline();
  RunAlarm(2);  // waits out the silent camera
  const auto mails = smtp_.Messages();
  ASSERT_EQ(mails.size(), 2u);
  ASSERT_EQ(mails[1].attachments.size(), 1u);
  EXPECT_EQ(mails[1].attachments[0].file_name, "20260303090507-1.jpg");
  EXPECT_EQ(mails[1].attachments[0].content_type, "image/jpeg");
  // The page's bytes are attached unchanged, under the usual .jpg name and image type.
  EXPECT_EQ(mails[1].attachments[0].bytes, "<html><body>404 Not Found</body></html>");
  // An empty recording folder means the preference folder.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "20260303090507-1.jpg"));
}

TEST_F(AlarmEmailThreadTest, NoServerNoMailNoWord) {
  // Nothing listens on this port, so the connection fails; the second run below has no server name
  // at all.
  Store("emails").SetAttribute("port", std::to_string(testsupport::FreeLoopbackPort()));
  RunAlarm(2);
  Store("emails").SetAttribute("smtp", "");
  // Starts the second run without the first one's traces, so that the minute limit cannot be what
  // keeps it quiet.
  properties_ = AlarmProperties{};
  RunAlarm(2);
  EXPECT_TRUE(NewSubjects().empty());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(stubs_.Calls().empty());
}

}  // namespace
}  // namespace LumivantaModule
