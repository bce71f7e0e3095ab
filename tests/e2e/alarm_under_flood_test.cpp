// A stored camera's trigger calls against the running daemon while strangers flood both of its
// ports, where an address that is not known finds no place: each call is answered, and each sets
// the armed alarm off, which says so once; disarmed, nothing is said.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// At this limit of open files the daemon serves 16 connections over HTTP with 33 waiting, and 4
// over HTTPS: the strangers below hold every place of both, and over HTTP fill the waiting room
// too, so that a newcomer of an address that is not known is turned away there.
constexpr int kOpenFiles = 256;
constexpr int kStrangerAddresses = 48;

// The lines of `log` that are `line`.
int Count(const fs::path& log, const std::string& line) {
  std::ifstream in(log);
  int count = 0;
  for (std::string read; std::getline(in, read);) count += read == line ? 1 : 0;
  return count;
}

// The camera's call of the trigger path over HTTP, from `camera`: the whole answer, "" when none
// came.
std::string TriggerCall(const std::string& camera) {
  std::unique_ptr<testsupport::RawConnection> connection;
  testsupport::InLan([&] {
    connection = std::make_unique<testsupport::RawConnection>(testsupport::SelfIp(), kPort, camera);
  });
  const std::string request =
      "GET /TRIGGER HTTP/1.1\r\nHost: " + testsupport::SelfIp() + "\r\n\r\n";
  if (!connection->Connected() || !connection->Send(request)) return "";
  return connection->ReadUntilClosed(testsupport::kEventLimit);
}

bool Answered(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 200") &&
         answer.ends_with("<html><body><p>OK!</p></body></html>");
}

// Strangers at `sources` in the cheap state `state` on `port`, `per_source` connections each.
testsupport::SlowClients::Options Strangers(const char* state, int port,
                                            const std::vector<std::string>& sources,
                                            int per_source) {
  testsupport::SlowClients::Options options = *testsupport::CheapState(state);
  options.host = testsupport::SelfIp();
  options.port = port;
  options.sources = sources;
  options.per_source = per_source;
  options.in_lan = true;
  return options;
}

// The alarm in `alarm_state` with speech on, and a camera at `camera` active in every state, so
// that disarmed its call reaches the alarm too.
void StoreHouse(const fs::path& home, int alarm_state, const std::string& camera) {
  const fs::path prefs = home / ".config/LumivantaDaemonPrefs";
  fs::create_directories(prefs);
  fs::permissions(prefs, fs::perms::owner_all);
  platform::WriteFileAtomic(prefs / "LumivantaDaemon_prefs.xml",
                            "<?xml version=\"1.0\"?>\n<LumivantaDaemon><dpw>admin-password</dpw>"
                            "<ipalarm>1</ipalarm><alarmstate>" +
                                std::to_string(alarm_state) +
                                "</alarmstate><speak>1</speak></LumivantaDaemon>");
  platform::WriteFileAtomic(
      prefs / "Lumivanta_alarm.xml",
      "<?xml version=\"1.0\"?>\n<LumivantaAlarm recloc=\"" + (home / "recordings").string() +
          "\"><actions><disarmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
          "<homearmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
          "<armed setting=\"\" recdur=\"0\" alert=\"0\"/></actions><cams><cam name=\"Gate\" ip=\"" +
          camera + "\" DA=\"1\" HA=\"1\" A=\"1\"/></cams><emails/></LumivantaAlarm>");
  fs::create_directories(home / "recordings");
}

// Under slow heads on both ports (over HTTP 4 from each of 48 addresses, over HTTPS 1 from each of
// 24), the camera calls 4 times one after another and 3 times at once: every call is answered, and
// each one made while the alarm is armed sets it off anew, its run saying "Alarm Triggered";
// disarmed, the calls set off no speech.
TEST(AlarmUnderFlood, EachAnsweredTriggerCallSetsTheArmedAlarmOffOnce) {
  const std::string camera = testsupport::LanIps()[0];
  const std::vector<std::string> strangers = testsupport::MoreLanAddresses(kStrangerAddresses);
  ASSERT_EQ(strangers.size(), static_cast<std::size_t>(kStrangerAddresses));
  const struct {
    const char* what;
    int alarm_state;
    bool announced;
  } kRows[] = {
      {"disarmed", 0, false},
      {"armed", 2, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    testsupport::TempFolder home;
    StoreHouse(home.Path(), row.alarm_state, camera);
    const fs::path log = home / "spoken.txt";
    const std::string path = (testsupport::SourceDir() / "tests/support/logging_say").string() +
                             ":" + std::getenv("PATH");
    std::unique_ptr<DaemonProcess> daemon;
    {
      const testsupport::ScopedEnv say_first("PATH", path.c_str());
      const testsupport::ScopedEnv say_log("LV_SAY_LOG", log.c_str());
      daemon = std::make_unique<DaemonProcess>(
          home.Path(),
          std::vector<std::string>{
              "--port=" + std::to_string(kPort), "--secureport=" + std::to_string(kSecurePort),
              "--certificate=" + testsupport::MakeServerCertificate(home.Path()).string()},
          kOpenFiles);
    }
    ASSERT_GT(daemon->Pid(), 0);
    ASSERT_TRUE(HttpGet("/"));
    {
      const testsupport::SlowClients http(Strangers("heads", kPort, strangers, 4));
      const testsupport::SlowClients https(
          Strangers("heads-tls", kSecurePort, {strangers.begin(), strangers.begin() + 24}, 1));
      ASSERT_TRUE(http.AwaitOpened());
      ASSERT_TRUE(https.AwaitOpened());

      std::vector<std::string> answers;
      for (int i = 0; i < 4; ++i) answers.push_back(TriggerCall(camera));
      std::vector<std::future<std::string>> at_once;
      for (int i = 0; i < 3; ++i) {
        at_once.push_back(std::async(std::launch::async, TriggerCall, camera));
      }
      for (auto& answer : at_once) answers.push_back(answer.get());
      int answered = 0;
      for (const std::string& answer : answers) {
        EXPECT_TRUE(Answered(answer)) << answer.substr(0, 200);
        answered += Answered(answer) ? 1 : 0;
      }
      // The daemon starts the speech before it answers the call that set the alarm off, and here
      // starts no program but speech: once it runs none, every answered call's speech is in.
      ASSERT_TRUE(testsupport::Eventually([&] { return !daemon->RunsAProgram(); }));
      EXPECT_EQ(Count(log, "Alex: Alarm Triggered"), row.announced ? answered : 0);
    }
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->WaitForExit(testsupport::kEventLimit), 0);
  }
}

}  // namespace
}  // namespace e2e
