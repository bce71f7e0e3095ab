// A camera on the LAN sets the running daemon's alarm off through the trigger path; any other
// address gets the login page and sets nothing off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/daemon_process.h"
#include "platform/files.h"
#include "support/lan.h"
#include "support/lan_http_server.h"
#include "support/temp_folder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// GET `path` from the daemon, sent from the LAN address `source`; the whole answer, "" when none.
std::string GetFrom(const std::string& source, const std::string& path) {
  // Filled from inside the lambda; a failed socket, bind, connect or send leaves it empty.
  std::string answer;
  testsupport::InLan([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    // The port stays 0, so the system picks a free one; only the address matters to the test.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in daemon{};
    daemon.sin_family = AF_INET;
    daemon.sin_port = htons(kPort);
    ::inet_pton(AF_INET, testsupport::SelfIp().c_str(), &daemon.sin_addr);
    // Limits each wait in recv, not the whole exchange, so a silent daemon cannot hang the test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Binding before connecting fixes the source address, which is what the daemon sees as the
    // caller.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&daemon), sizeof daemon) == 0) {
      const std::string request = "GET " + path + " HTTP/1.1\r\nHost: daemon\r\n\r\n";
      if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads until the daemon closes, or until an error or the time limit ends the loop; what
        // came before that is still returned.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
      }
    }
    ::close(fd);
  });
  return answer;
}

// Three separate LAN addresses play the camera, the notification receiver and the stranger. The
// stranger and the camera's call of another path come first, while the receiver must still be
// silent; then the camera's trigger must produce exactly one notification.
TEST(AlarmTriggerEndToEnd, OnlyAStoredCameraSetsTheAlarmOff) {
  testsupport::TempFolder home;
  const std::string camera = testsupport::LanIps()[0];
  const std::string stranger = testsupport::LanIps()[2];
  // Declared before the daemon, so it is destroyed after it and can take notifications for as long
  // as the daemon runs.
  testsupport::LanHttpServer receiver(testsupport::LanIps()[1], 8080,
                                      [](const httplib::Request&, httplib::Response& response) {
                                        // This body is looked for again in the recordings folder,
                                        // to show that the daemon kept the receiver's reply.
                                        response.set_content("noted", "text/plain");
                                      });
  // The daemon is started with HOME set to this folder, so its preferences lie here; they must be
  // complete before it starts.
  const fs::path prefs = home.Path() / ".config/LumivantaDaemonPrefs";
  const fs::path recordings = home.Path() / "recordings";
  fs::create_directories(prefs);
  fs::create_directories(recordings);
  fs::permissions(prefs, fs::perms::owner_all);
  platform::WriteFileAtomic(prefs / "Lumivanta_rsa.key", "key");
  platform::WriteFileAtomic(prefs / "LumivantaDaemon_prefs.xml",
                            "<?xml version=\"1.0\"?>\n<LumivantaDaemon><dpw>admin-password</dpw>"
                            "<ipalarm>1</ipalarm><alarmstate>1</alarmstate></LumivantaDaemon>");
  // The camera's DA flag is 0, so its call counts only because the stored alarm state is not the
  // disarmed one. The actions are left empty or zero, which leaves the notification as the effect
  // to look for.
  platform::WriteFileAtomic(
      prefs / "Lumivanta_alarm.xml",
      "<?xml version=\"1.0\"?>\n<LumivantaAlarm recloc=\"" + recordings.string() +
          "\"><actions><disarmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
          "<homearmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
          "<armed setting=\"\" recdur=\"0\" alert=\"0\"/></actions><cams>"
          "<cam name=\"Gate\" ip=\"" +
          camera +
          "\" DA=\"0\" HA=\"1\" A=\"1\"/></cams><emails/><notifications><notification url=\"" +
          receiver.BaseUrl() + "/alarm\"/></notifications></LumivantaAlarm>");

  DaemonProcess daemon(home.Path(), {"--port=" + std::to_string(kPort),
                                     "--secureport=" + std::to_string(kSecurePort)});
  ASSERT_GT(daemon.Pid(), 0);
  // HttpGet retries until the daemon answers; GetFrom tries just once, so it must not run earlier.
  ASSERT_TRUE(HttpGet("/"));

  const std::string refused = GetFrom(stranger, "/TRIGGER");
  EXPECT_NE(refused.find("name=\"pw\""), std::string::npos) << refused;
  // Being a stored camera opens the trigger path alone: arming from the same address still gets
  // the login form, known by its "pw" field.
  EXPECT_NE(GetFrom(camera, "/alarm?arm=2&panic=1").find("name=\"pw\""), std::string::npos);
  // A notification that must not come cannot be waited for, so a wrong one gets half a second to
  // arrive.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(receiver.Requests().empty());

  const std::string answer = GetFrom(camera, "/TRIGGER");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("<html><body><p>OK!</p></body></html>"), std::string::npos) << answer;
  // A size of exactly 1 also rules out a late notification from the refused calls.
  EXPECT_TRUE(receiver.WaitForRequests(
      [](const auto& requests) { return requests.size() == 1 && requests[0].path == "/alarm"; },
      5s));
  bool replied = false;
  // The reply may reach the disk after the receiver has answered, so the folder is read up to 50
  // times, 100 ms apart, about 5 seconds. A file whose text is not yet complete simply fails the
  // comparison and is read again.
  for (int i = 0; i < 50 && !replied; ++i) {
    for (const auto& entry : fs::directory_iterator(recordings)) {
      replied |= entry.path().filename().string().ends_with("_notification.txt") &&
                 platform::ReadFile(entry.path()) == "noted";
    }
    if (!replied) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(replied);

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(10s), 0);
}

}  // namespace
}  // namespace e2e
