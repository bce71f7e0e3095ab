// A daemon-like setting for the alarm engine: preferences under a temporary HOME, an alarm store
// with three cameras (the first a simulated camera on the LAN), a real mail server, a
// notification receiver, stub speech and media player, recorded light actions, the real e-mail
// thread and warning timer, and the mobile router with the engine's two pages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alarm/alarm_email_thread.h"
#include "alarm/alarm_engine.h"
#include "alarm/lan_cameras.h"
#include "alarm/speech.h"
#include "alarm/stub_programs.h"
#include "core/preference_store.h"
#include "mobile/login_level.h"
#include "mobile/router.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "support/lan.h"
#include "support/simulated_camera.h"
#include "support/smtp_server.h"
#include "support/temp_folder.h"

namespace alarmtest {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testsupport::Eventually;
using testsupport::kEventLimit;

inline constexpr const char* kAlarmPw = "alarm-pw";
inline constexpr const char* kUserPw = "user-pw";
inline constexpr const char* kBrowser = "PhoneBrowser/1.0";
inline constexpr const char* kPhone = "10.77.0.5";
// The two alarm e-mails as Mails() lists them.
inline constexpr const char* kNotification = "Lumivanta Alarm Notification! to alarm@home.test";
inline constexpr const char* kImages = "Lumivanta Alarm Camera Images! to pics@home.test";

// 2026-03-03 09:05:07 plus `offset_seconds` (less than a day).
inline platform::LocalDateTime At(std::time_t offset_seconds) {
  const std::time_t of_day = 9 * 3600 + 5 * 60 + 7 + offset_seconds;
  platform::LocalDateTime time;
  time.year = 2026;
  time.month = 3;
  time.day = 3;
  time.hour = static_cast<int>(of_day / 3600);
  time.minute = static_cast<int>(of_day / 60 % 60);
  time.second = static_cast<int>(of_day % 60);
  time.epoch = 1'772'528'707 + offset_seconds;
  return time;
}

inline std::string Stamp(std::time_t offset_seconds = 0) {
  const platform::LocalDateTime time = At(offset_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

class AlarmEngineFixture : public ::testing::Test {
 protected:
  AlarmEngineFixture()
      : home_("HOME", folder_.Path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
    KTRModule::InnitiatePrefs();
    KTRModule::SetPrefsValue("apw", kAlarmPw);
    KTRModule::SetPrefsValue("pw", kUserPw);
    KTRModule::SetPrefsValue("ipalarm", "1");
    for (const char* program : {"say", "cvlc"}) stubs_.Add(program);
    stubs_.Add("runuser", StubPrograms::Kind::kExecAfterDashes);
    std::filesystem::create_directory(recordings_);

    notifications_.Server().Get(
        "/notify", [this](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard<std::mutex> lock(mutex_);
          notified_.push_back(request.target);
          response.set_content("received", "text/plain");
        });
    notifications_.Start();

    gate_ip_ = testsupport::LanIps()[0];
    state_.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm DAsetting=\"L-enter-da\" HAsetting=\"S-enter-ha\" "
        "Asetting=\"l-enter-a\" recusr=\"nobody\"><cams>"
        "<cam name=\"Gate\" ip=\"" +
        gate_ip_ + "\" vidURL=\"rtsp://" + gate_ip_ + ":554/live\" imgURL=\"" +
        gate_.SnapshotUrl() +
        "\" un=\"admin\" pw=\"gate\" DA=\"1\" HA=\"1\" A=\"0\"/>"
        "<cam name=\"Short\" ip=\"10.77.0.7\" vidURL=\"rtsp://x/1\" DA=\"1\" HA=\"1\" A=\"1\"/>"
        "<cam name=\"Porch\" ip=\"10.77.0.8\" vidURL=\"rtsp://10.77.0.8/live\" "
        "DA=\"0\" HA=\"0\" A=\"1\"/>"
        "<cam name=\"Twin of Gate\" ip=\"" +
        gate_ip_ +
        "\" DA=\"1\" HA=\"1\" A=\"1\"/>"
        "</cams><actions>"
        "<disarmed setting=\"L-dis\" recdur=\"60\" alert=\"1\"/>"
        "<homearmed setting=\"S-home\" recdur=\"0\" alert=\"0\"/>"
        "<armed setting=\"L-arm\" recdur=\"300\" alert=\"10\"/></actions>"
        "<emails smtp=\"127.0.0.1\" from=\"daemon@home.test\" un=\"\" epw=\"\" ssl=\"0\">"
        "<email adr=\"alarm@home.test\" mode=\"1\"/><email adr=\"pics@home.test\" mode=\"2\"/>"
        "</emails><notifications><notification url=\"" +
        notifications_.BaseUrl() + "/notify?house=1\"/></notifications></LumivantaAlarm>");
    Store("LumivantaAlarm").SetAttribute("recloc", platform::ToShellPath(recordings_));
    Store("emails").SetAttribute("port", std::to_string(smtp_.Port()));

    services_.GetPrefsValue = [](std::string_view key) { return KTRModule::GetPrefsValue(key); };
    services_.SetPrefsValue = [](std::string_view key, std::string_view value) {
      KTRModule::SetPrefsValue(key, value);
    };
    services_.prefsFolder = KTRModule::prefsFolder();
    LumivantaModule::AlarmActions actions;
    actions.ApplyLightSetting = [this](const std::string& id, double factor) {
      lights_.push_back(id + " at " + std::to_string(factor).substr(0, 3));
      if (light_fails_) throw std::runtime_error("no unit answers");
    };
    actions.StartLumivantaLightScenario = [this](const std::string& id) {
      lights_.push_back("scenario " + id);
    };

    loop_.Start();
    state_.Speak = true;
    state_.MyAlarmEmailThread = std::make_unique<LumivantaModule::AlarmEmailThread>(
        state_, state_, state_, loop_, services_);
    // The gate's snapshot ends the wait when it comes, however slow the machine.
    state_.MyAlarmEmailThread->snapshot_wait = kEventLimit;
    state_.MyAlarmSpeachTimer = std::make_unique<LumivantaModule::AlarmSpeachTimer>(loop_, state_);
    state_.MyAlarmEngine =
        std::make_unique<LumivantaModule::AlarmEngine>(state_, loop_, services_, actions);
    engine_ = state_.MyAlarmEngine.get();

    mobile::MobileHooks hooks;
    LumivantaModule::AddAlarmHooks(hooks, state_);
    context_ = std::make_unique<mobile::MobileContext>(state_, std::move(hooks));
    router_ = std::make_unique<mobile::MobileRouter>(*context_);
  }

  ~AlarmEngineFixture() override {
    {
      platform::ModuleLock lock;
      state_.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Off);
    }
    state_.MyAlarmEmailThread.reset();  // waits for a mailing in progress
    loop_.Stop();
  }

  xml::Node Store(const std::string& name) { return state_.AlarmXML.SelectFirst("//" + name); }

  void Execute() {
    platform::ModuleLock lock;
    engine_->ExecuteAlarm();
  }
  void Execute(std::int64_t alarm_state) {
    platform::ModuleLock lock;
    engine_->ExecuteAlarm(alarm_state);
  }

  // A request through the mobile router, from `remote`, with the login cookie of `password`
  // (none for "").
  platform::HttpServerResponse Request(const std::string& target,
                                       const std::string& password = kAlarmPw,
                                       const std::string& remote = kPhone) {
    platform::HttpServerRequest request;
    const std::size_t question = target.find('?');
    request.path = target.substr(1, question == std::string::npos ? question : question - 1);
    if (question != std::string::npos) {
      request.query = platform::ParseUrlEncoded(target.substr(question + 1));
    }
    request.method = "GET";
    request.headers["User-Agent"] = kBrowser;
    request.remote_address = remote;
    if (!password.empty()) {
      request.cookies[mobile::kLoginCookie] =
          mobile::OpenLogin(*context_, request, mobile::PasswordLevel(password));
    }
    platform::HttpServerResponse response;
    (*router_)(request, response);
    return response;
  }

  // Waits until the alarm's background work has settled: the e-mail thread has ended and
  // `recordings` media players, `notifications` requests and `utterances` spoken texts have arrived
  // (and no more within a short grace time).
  void Settle(std::size_t recordings, std::size_t notifications, std::size_t utterances = 0) {
    Eventually([&] {
      return !state_.MyAlarmEmailThread->IsRunning() && Recordings().size() >= recordings &&
             Notified().size() >= notifications && Spoken().size() >= utterances;
    });
    EXPECT_FALSE(state_.MyAlarmEmailThread->IsRunning());
    std::this_thread::sleep_for(200ms);
  }

  // The receiver's reply the daemon writes into `file`, once it is whole (what the file holds at
  // the limit otherwise).
  static std::string NotificationReply(const std::filesystem::path& file) {
    std::string text;
    Eventually([&] {
      std::ifstream in(file, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      return text == "received";
    });
    return text;
  }

  // Every utterance so far, sorted (speech starts from several threads), but the alarm's repeated
  // warning: that comes at its own pace, which a slow run reaches.
  Strings Spoken() const {
    Strings texts;
    for (const StubCall& call : stubs_.Calls()) {
      if (call.program == "say" && call.input != LumivantaModule::AlarmSpeachTimer::kWarning) {
        texts.push_back(call.input);
      }
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // The media players' output files, sorted.
  Strings Recordings() const {
    Strings files;
    for (const StubCall& call : stubs_.Calls()) {
      if (call.program != "cvlc") continue;
      for (const std::string& argument : call.argv) {
        if (argument.rfind("file/mp4:", 0) == 0) {
          files.push_back(std::filesystem::path(argument.substr(9)).filename().string());
        }
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Subject and recipients of each mail received.
  Strings Mails() const {
    Strings mails;
    for (const testsupport::ReceivedMail& mail : smtp_.Messages()) {
      std::string line = mail.Header("Subject") + " to";
      for (const std::string& to : mail.rcpt_tos) line += " " + to;
      mails.push_back(line);
    }
    return mails;
  }

  Strings Notified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notified_;
  }

  testsupport::SimulatedCamera gate_{
      CameraAt(0, testsupport::SimulatedCamera::Auth::kBasic, "admin", "gate", 7)};
  testsupport::SmtpTestServer smtp_{testsupport::SmtpTestServer::Mode::kPlain};
  StubPrograms stubs_;  // after the mail server, which needs the full PATH to start
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv home_;
  testsupport::ScopedEnv config_;
  std::filesystem::path recordings_ = folder_ / "Alarm Recordings";
  mutable std::mutex mutex_;
  Strings notified_;
  testsupport::HttpTestServer notifications_;
  std::string gate_ip_;
  // Before the loop and the threads, so that it outlives every reader.
  platform::LocalDateTime now_ = At(0);
  platform::ScopedWallClock wall_clock_{[this] { return now_; }};
  platform::EventLoop loop_{2};
  LumivantaModule::State state_;
  LumivantaModule::AlarmServices services_;
  Strings lights_;
  bool light_fails_ = false;
  LumivantaModule::AlarmEngine* engine_ = nullptr;
  std::unique_ptr<mobile::MobileContext> context_;
  std::unique_ptr<mobile::MobileRouter> router_;
};

}  // namespace alarmtest
