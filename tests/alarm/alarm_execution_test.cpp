/*
 * Checks what one alarm run sets going: speech, lights, mails, recordings, the repeated warning
 * and the HTTP notification. A test sets state_ and the clock now_, starts the run through Execute
 * or, under the module lock, ExecuteAlarm, and then calls Settle with the totals it expects before
 * it reads the results. The lock has to be given back before Settle, because background work such
 * as the mailing waits for it. Speech, mails and notifications pile up over a test, so later
 * checks work with running totals.
 */
#include <atomic>

#include "alarm/alarm_engine_fixture.h"

namespace alarmtest {
namespace {

constexpr const char* kNotificationTarget = "/notify?house=1";

struct RunCase {
  const char* name;
  std::int64_t alarm_state;  // the state the run is handed
  bool silent;
  Strings spoken;  // sorted
  // An entry reads "name at level" for a light or "scenario name" for a scenario; an empty list
  // also means that Masterdimmer keeps its value.
  Strings lights;
  Strings mails;
  Strings recordings;  // file names after the run's stamp
  bool warning;
};

// The last two rows hand over the same state 2: silent drops the speech, lights and warning but
// keeps both mails and both recordings.
const RunCase kRuns[] = {
    {"disarmed", 0, false, {}, {"L-dis at 1.0"}, {kNotification}, {"-1.mp4"}, false},
    {"home armed", 1, false, {"Alarm Triggered"}, {"scenario S-home"}, {}, {}, true},
    {"armed",
     2,
     false,
     {"Alarm Triggered", "Alarm notifications have been sent",
      "Camera images have been sent. The Police are on their way.",
      "Remote video recording started"},
     {"L-arm at 1.0"},
     {kNotification, kImages},
     {"-1.mp4", "-3.mp4"},
     true},
    {"silent, armed reaction",
     2,
     true,
     {},
     {},
     {kNotification, kImages},
     {"-1.mp4", "-3.mp4"},
     false},
};

class AlarmExecutionTest : public AlarmEngineFixture {};

TEST_F(AlarmExecutionTest, EachStateAndTheSilentAlarm) {
  for (const RunCase& run : kRuns) {
    SCOPED_TRACE(run.name);
    // A fresh setting per case: the limits of the previous run do not carry over.
    state_.LastAlarmHTTPNotificationTime.reset();
    state_.AlarmRecEnd.reset();
    state_.LastAlarmEmailTime.reset();
    state_.Masterdimmer = 0.25;
    // The index of the case, taken from its address in kRuns, sets the time to 0, 1000, 2000 or
    // 3000 seconds, which gives its files a stamp of their own. run has to stay a reference, since
    // a copy would not lie inside the array.
    now_ = At(1000 * (&run - kRuns));
    const std::size_t calls_before = stubs_.Calls().size();
    const std::size_t spoken_before = Spoken().size();
    const std::size_t mails_before = smtp_.Messages().size();
    const std::size_t notified_before = Notified().size();
    lights_.clear();
    {
      platform::ModuleLock lock;
      state_.AlarmState = 0;  // the live state is never the one a handed-over run acts in
      state_.SilentAlarm = run.silent;
      engine_->ExecuteAlarm(run.alarm_state);
      // The silent flag serves one run: the call itself clears it, while the live AlarmState stays
      // 0 whatever state was handed over.
      EXPECT_FALSE(state_.SilentAlarm);
      EXPECT_EQ(state_.AlarmState, 0);
      EXPECT_EQ(state_.MyAlarmSpeachTimer->GetMode() == platform::Timer::Mode::Multiple,
                run.warning);
      // The armed case leaves the timer on and the silent case after it expects it off, so it is
      // switched off here.
      state_.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Off);
      EXPECT_EQ(state_.Masterdimmer, run.lights.empty() ? 0.25 : 1.0);
    }
    const std::string stamp = Stamp(1000 * (&run - kRuns));
    Settle(Recordings().size() + run.recordings.size(), notified_before + 1,
           spoken_before + run.spoken.size());

    Strings spoken;
    Strings recordings;
    const auto calls = stubs_.Calls();
    for (std::size_t i = calls_before; i < calls.size(); ++i) {
      if (calls[i].program == "say") spoken.push_back(calls[i].input);
    }
    // The background steps speak in no fixed order, so both sides are compared sorted.
    std::sort(spoken.begin(), spoken.end());
    EXPECT_EQ(spoken, run.spoken);
    EXPECT_EQ(lights_, run.lights);
    const Strings mails = Mails();
    EXPECT_EQ(Strings(mails.begin() + mails_before, mails.end()), run.mails);
    Strings expected_recordings;
    for (const std::string& suffix : run.recordings) expected_recordings.push_back(stamp + suffix);
    Strings new_recordings;
    for (const std::string& file : Recordings()) {
      // rfind with position 0 tests for a prefix, which leaves out the files of earlier cases.
      if (file.rfind(stamp, 0) == 0) new_recordings.push_back(file);
    }
    EXPECT_EQ(new_recordings, expected_recordings);
    EXPECT_EQ(Notified().size(), notified_before + 1);
    EXPECT_EQ(Notified().back(), kNotificationTarget);
    EXPECT_EQ(NotificationReply(recordings_ / (stamp + "_notification.txt")), "received");
  }
}

TEST_F(AlarmExecutionTest, CameraPicturesMailCarriesTheSnapshotAndTheTrigger) {
  state_.AlarmTriggerer = "Gate with IP " + gate_ip_;
  Execute(2);
  Settle(2, 1);
  const auto messages = smtp_.Messages();
  // The notification mail comes first, as messages[0], and the one with the picture second.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text.find("by Gate with IP " + gate_ip_) != std::string::npos, true);
  ASSERT_EQ(messages[1].attachments.size(), 1u);
  EXPECT_EQ(messages[1].attachments[0].file_name, Stamp() + "-1.jpg");
  EXPECT_EQ(messages[1].attachments[0].bytes, gate_.Jpeg());
}

TEST_F(AlarmExecutionTest, NotificationAtMostOnceAMinute) {
  // A new request needs more than 60 seconds since the last: 0 sends, 30 and 60 do not, 61 does,
  // and 90 is only 29 after that.
  for (const std::time_t offset : {0, 30, 60, 61, 90}) {
    now_ = At(offset);
    Execute(1);
  }
  Settle(0, 2);
  EXPECT_EQ(Notified().size(), 2u);
  EXPECT_EQ(NotificationReply(recordings_ / (Stamp(0) + "_notification.txt")), "received");
  EXPECT_EQ(NotificationReply(recordings_ / (Stamp(61) + "_notification.txt")), "received");
}

TEST_F(AlarmExecutionTest, NotificationReplyFolder) {
  // No recording folder: the preference folder.
  Store("LumivantaAlarm").SetAttribute("recloc", "");
  Execute(1);
  Settle(0, 1);
  EXPECT_EQ(NotificationReply(KTRModule::prefsFolder() / (Stamp() + "_notification.txt")),
            "received");

  // A recording folder that does not exist: no request, and the minute still counts.
  Store("LumivantaAlarm").SetAttribute("recloc", platform::ToShellPath(folder_ / "gone"));
  now_ = At(100);
  Execute(1);
  std::filesystem::create_directory(folder_ / "gone");
  // 130 is 30 seconds after the attempt at 100, so nothing is sent although the folder now exists;
  // 161 is 61 seconds after it and sends.
  now_ = At(130);
  Execute(1);
  Settle(0, 1);
  EXPECT_EQ(Notified().size(), 1u);
  now_ = At(161);
  Execute(1);
  Settle(0, 2);
  EXPECT_EQ(Notified().size(), 2u);
  EXPECT_EQ(NotificationReply(folder_ / "gone" / (Stamp(161) + "_notification.txt")), "received");
}

TEST_F(AlarmExecutionTest, RecordingPeriodIsNotRestartedByALaterAlarm) {
  // Without the alert no mails go out, so a run that records speaks two lines and one that does
  // not speaks one: totals of 2, 3 and 5.
  Store("armed").SetAttribute("alert", "0");
  Execute(2);
  Settle(2, 1, 2);
  const std::optional<std::time_t> end = state_.AlarmRecEnd;
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, At(0).epoch + 300);
  // At 300 the period that ends at 300 still covers the run, so no recording starts; at 301 it is
  // over and two more files appear. The notification goes the other way: 300 sends, and 301 falls
  // within its minute.
  now_ = At(300);
  Execute(2);
  Settle(2, 2, 3);
  EXPECT_EQ(state_.AlarmRecEnd, end);
  now_ = At(301);
  Execute(2);
  Settle(4, 2, 5);
  EXPECT_EQ(Recordings(), (Strings{Stamp(0) + "-1.mp4", Stamp(0) + "-3.mp4", Stamp(301) + "-1.mp4",
                                   Stamp(301) + "-3.mp4"}));
  const Strings spoken = Spoken();
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), "Remote video recording started"), 2);
}

TEST_F(AlarmExecutionTest, AFailingStepLeavesTheOthersToRun) {
  light_fails_ = true;
  Execute(2);
  Settle(2, 1, 4);
  EXPECT_EQ(lights_, Strings{"L-arm at 1.0"});
  EXPECT_EQ(Mails(), (Strings{kNotification, kImages}));
  EXPECT_EQ(Recordings().size(), 2u);
  EXPECT_EQ(Notified().size(), 1u);

  // No reactions at all: the announcement, the warning and the notification still happen.
  Store("actions").Remove();
  now_ = At(1000);
  const std::size_t spoken_before = Spoken().size();
  {
    platform::ModuleLock lock;
    // Cleared so that a running recording period cannot be the reason why no new files appear.
    state_.AlarmRecEnd.reset();
    state_.SilentAlarm = false;
    engine_->ExecuteAlarm(1);
    EXPECT_EQ(state_.MyAlarmSpeachTimer->GetMode(), platform::Timer::Mode::Multiple);
  }
  Settle(2, 2, spoken_before + 1);
  EXPECT_EQ(lights_.size(), 1u);
  EXPECT_EQ(Recordings().size(), 2u);
  EXPECT_EQ(Notified().size(), 2u);
  const Strings spoken = Spoken();
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), "Alarm Triggered"), 2);
}

// The mailing of the first alarm is still under way (waiting for the module lock) when the second
// comes: the second leaves it as it was handed over and starts no mailing of its own.
TEST_F(AlarmExecutionTest, BusyMailingIsLeftAlone) {
  {
    platform::ModuleLock lock;
    engine_->ExecuteAlarm(2);
    ASSERT_TRUE(state_.MyAlarmEmailThread->IsRunning());
    state_.SilentAlarm = true;
    engine_->ExecuteAlarm(0);
    // Still the values of the first run, though the second was called with state 0 and the silent
    // flag set.
    EXPECT_EQ(state_.MyAlarmEmailThread->thisAlarmState, 2);
    EXPECT_FALSE(state_.MyAlarmEmailThread->thisSilentAlarm);
  }
  // The second run is silent and falls in the minute and the recording period of the first, so it
  // adds no speech, notification or files.
  Settle(2, 1, 4);
  EXPECT_EQ(Mails(), (Strings{kNotification, kImages}));
  const Strings spoken = Spoken();
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), "Alarm notifications have been sent"), 1);
}

TEST_F(AlarmExecutionTest, IpAlarmOffRunsNothingAndClearsTheSilentFlag) {
  {
    platform::ModuleLock lock;
    state_.AlarmState = -1;
    state_.SilentAlarm = true;
    // Called without an argument, the run acts on the live state, here -1; the flag is cleared
    // even though no step runs.
    engine_->ExecuteAlarm();
    EXPECT_FALSE(state_.SilentAlarm);
  }
  Settle(0, 0);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(lights_.empty());
  EXPECT_TRUE(Mails().empty());
  EXPECT_TRUE(Recordings().empty());
  EXPECT_TRUE(Notified().empty());
}

// The notification keeps its certificate checks: over TLS (scheme in capitals) it reaches a
// server whose certificate chains to the trusted CA, and nothing else.
TEST_F(AlarmExecutionTest, HttpsNotificationChecksTheCertificate) {
  const testsupport::TestCertificate certificate = [&] {
    testsupport::ScopedEnv path("PATH", "/usr/bin:/bin");
    std::filesystem::create_directory(folder_ / "tls");
    return testsupport::MakeTestCertificate(folder_ / "tls");
  }();
  testsupport::HttpTestServer secure(certificate);
  std::atomic<int> requests = 0;
  secure.Server().Get("/n", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("secure", "text/plain");
  });
  secure.Start();
  std::string url = secure.BaseUrl() + "/n";
  url.replace(0, 5, "HTTPS");
  Store("notification").SetAttribute("url", url);

  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "self-signed");
    // Both engines share state_ and with it the time of the last notification, so the runs are set
    // 100 seconds apart, past the one-minute limit.
    LumivantaModule::AlarmServices services = services_;
    if (trusted) services.NotificationCaFile = certificate.certificate;
    LumivantaModule::AlarmEngine engine(state_, loop_, services, {});
    now_ = At(trusted ? 100 : 0);
    {
      platform::ModuleLock lock;
      engine.ExecuteAlarm(1);
    }
    const std::filesystem::path reply =
        recordings_ / (Stamp(trusted ? 100 : 0) + "_notification.txt");
    // The trusted request is awaited; a refused one is given a second to show up.
    if (trusted) {
      Eventually([&] { return std::filesystem::exists(reply); });
    } else {
      std::this_thread::sleep_for(1s);
    }
    // Leaves time for an unwanted second request; requests is a running count, 0 after the first
    // pass and 1 after the second.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(std::filesystem::exists(reply), trusted);
    EXPECT_EQ(requests, trusted ? 1 : 0);
  }
}

}  // namespace
}  // namespace alarmtest
