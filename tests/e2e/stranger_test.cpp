// A stranger on the home network against the running daemon: copies of the owner's cookies and
// page token get nothing from another address, and floods of requests bring a bounded number of
// mails that name the stranger's real address.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.h"
#include "platform/files.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "support/smtp_server.h"
#include "support/temp_folder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAdminPassword = "admin-password";
constexpr const char* kAlarmPassword = "alarm-password";
constexpr const char* kBrowser = "Browser/1";
constexpr const char* kOwner = "";  // the owner's browser: on this machine, by loopback

// The answer to `request` that arrives within `limit`, sent from the LAN address `source` (kOwner:
// from loopback).
std::string Exchange(const std::string& source, const std::string& request,
                     std::chrono::milliseconds limit = 60s) {
  std::unique_ptr<testsupport::RawConnection> connection;
  if (source == kOwner) {
    connection = std::make_unique<testsupport::RawConnection>("127.0.0.1", kPort);
  } else {
    testsupport::InLan([&] {
      connection =
          std::make_unique<testsupport::RawConnection>(testsupport::SelfIp(), kPort, source);
    });
  }
  if (!connection->Connected() || !connection->Send(request)) return "";
  return connection->ReadUntilClosed(limit);
}

std::string Head(const std::string& method, const std::string& target,
                 const std::vector<std::string>& fields, std::size_t body_size) {
  std::string head =
      method + " " + target + " HTTP/1.1\r\nHost: 10.77.0.1\r\nUser-Agent: " + kBrowser + "\r\n";
  for (const std::string& field : fields) head += field + "\r\n";
  if (method == "POST") head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  return head + "\r\n";
}
std::string Get(const std::string& source, const std::string& target,
                const std::vector<std::string>& fields = {}) {
  return Exchange(source, Head("GET", target, fields, 0));
}
std::string Post(const std::string& source, const std::string& target, const std::string& body,
                 std::vector<std::string> fields = {}) {
  fields.push_back(body.starts_with("{") ? "Content-Type: application/json"
                                         : "Content-Type: application/x-www-form-urlencoded");
  return Exchange(source, Head("POST", target, fields, body.size()) + body);
}

int Status(const std::string& answer) {
  return answer.size() > 12 && answer.starts_with("HTTP/1.") ? std::stoi(answer.substr(9, 3)) : 0;
}
std::string Found(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}
std::string LoginCookie(const std::string& source, const std::string& password) {
  return Found(Post(source, "/?admin=redirect", "pw=" + password), "Set-Cookie: (lvn4=[^;]+)");
}

// A daemon with an admin and an alarm password, the failed-login alert and the camera-access
// notice on, and a mail account on a plain test mail server.
class StrangerTest : public ::testing::Test {
 protected:
  StrangerTest() {
    const fs::path prefs = home_.Path() / ".config/LumivantaDaemonPrefs";
    fs::create_directories(prefs);
    fs::permissions(prefs, fs::perms::owner_all);
    platform::WriteFileAtomic(
        prefs / "LumivantaDaemon_prefs.xml",
        std::string("<?xml version=\"1.0\"?>\n<LumivantaDaemon><dpw>") + kAdminPassword +
            "</dpw><apw>" + kAlarmPassword +
            "</apw><ipalarm>1</ipalarm><NotifyFailedLogins>1</NotifyFailedLogins>"
            "<camaxs>1</camaxs><camaxsemail>owner@example.org</camaxsemail></LumivantaDaemon>");
    platform::WriteFileAtomic(
        prefs / "Lumivanta_alarm.xml",
        "<?xml version=\"1.0\"?>\n<LumivantaAlarm><cams/><emails recovery=\"owner@example.org\" "
        "from=\"daemon@example.org\" smtp=\"127.0.0.1\" port=\"" +
            std::to_string(mail_.Port()) + "\" ssl=\"0\" un=\"\" epw=\"\"/></LumivantaAlarm>");
    daemon_ = std::make_unique<DaemonProcess>(
        home_.Path(), std::vector<std::string>{"--port=" + std::to_string(kPort),
                                               "--secureport=" + std::to_string(kSecurePort)});
    EXPECT_TRUE(HttpGet("/"));
  }
  ~StrangerTest() override {
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->WaitForExit(10s), 0);
  }

  // The mails of `subject` once the expected ones are in and a moment has passed for more.
  std::vector<testsupport::ReceivedMail> MailsAbout(const std::string& subject,
                                                    std::size_t expected) {
    mail_.WaitForMessages(expected, 20s);
    std::this_thread::sleep_for(2s);
    std::vector<testsupport::ReceivedMail> mails;
    for (auto& mail : mail_.Messages())
      if (mail.Header("Subject") == subject) mails.push_back(std::move(mail));
    return mails;
  }

  testsupport::TempFolder home_;
  testsupport::SmtpTestServer mail_{testsupport::SmtpTestServer::Mode::kPlain};
  std::unique_ptr<DaemonProcess> daemon_;
};

// Copies of the owner's login cookie, session cookie and page token, sent from another address,
// are refused; the owner's page goes on as before.
TEST_F(StrangerTest, CopiedCredentialsGetNothingFromAnotherAddress) {
  const std::string stranger = testsupport::LanIps()[0];
  const std::string login = LoginCookie(kOwner, kAdminPassword);
  ASSERT_FALSE(login.empty());
  const std::string page = Get(kOwner, "/?admin=1", {"Cookie: " + login});
  const std::string session = Found(page, "Set-Cookie: (lvsid=[^;]+)");
  const std::string token = Found(page, "data-token=\"([^\"]+)\"");
  const std::string icon = Found(page, "id='(w[0-9]+)'[^<]*<img[^>]*equalizer_32x32");
  ASSERT_FALSE(session.empty());
  ASSERT_FALSE(token.empty());
  const std::vector<std::string> copied = {"Cookie: " + session, "X-LV-Token: " + token};
  const auto ping = [&](const std::string& source) {
    return Status(Post(source, "/ui/ping", "", copied));
  };
  ASSERT_EQ(ping(kOwner), 200);

  ASSERT_FALSE(icon.empty());
  // A press and a release on the settings icon open the daemon settings.
  const auto click = [&](const std::string& source) {
    const std::string down =
        Post(source, "/ui/event", "{\"ev\":{\"id\":\"" + icon + "\",\"type\":\"md\"}}", copied);
    if (Status(down) != 200) return down;
    return Post(source, "/ui/event", "{\"ev\":{\"id\":\"" + icon + "\",\"type\":\"mu\"}}", copied);
  };
  const struct {
    const char* what;
    std::function<std::string()> send;
  } kCopies[] = {
      {"the login cookie", [&] { return Get(stranger, "/?admin=1", {"Cookie: " + login}); }},
      {"the session cookie with the page token",
       [&] { return Post(stranger, "/ui/ping", "", copied); }},
      {"events without a sequence number", [&] { return click(stranger); }},
  };
  for (const auto& copy : kCopies) {
    SCOPED_TRACE(copy.what);
    const std::string answer = copy.send();
    EXPECT_EQ(answer.find("lvsid="), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Lumivanta Daemon Admin"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Save All Hooks"), std::string::npos) << answer;
    if (copy.what != kCopies[0].what) {
      EXPECT_EQ(Status(answer), 403) << answer;
    }
    EXPECT_EQ(ping(kOwner), 200);
  }
  // The owner's own click opens the panel.
  const std::string opened = click(kOwner);
  EXPECT_EQ(Status(opened), 200);
  EXPECT_NE(opened.find("Save All Hooks"), std::string::npos);
}

// However many wrong passwords arrive, from one address or several, one alert mail tells of them
// in ten minutes; it names the connection's address, never what a header claims.
TEST_F(StrangerTest, AFloodOfWrongPasswordsBringsOneAlertNamingTheRealAddress) {
  const std::vector<std::string> lan = testsupport::LanIps();
  std::vector<std::future<std::string>> answers;
  // 20 at once from one address with a forged proxy header, then 3 hosts with 7 each. The
  // repeated failures' answers are held back for long: what matters here is sent before that.
  const auto wrong = [](const std::string& source) {
    return Exchange(source, Head("POST", "/", {"X-Real-IP: 6.6.6.6"}, 8) + "pw=wrong", 3s);
  };
  for (int i = 0; i < 20; ++i) answers.push_back(std::async(std::launch::async, wrong, lan[0]));
  for (int host = 1; host <= 3; ++host)
    for (int i = 0; i < 7; ++i) answers.push_back(std::async(std::launch::async, wrong, lan[host]));
  for (auto& answer : answers) answer.get();
  // The recovery mail beside them is bounded on its own: one more mail at most.
  for (int i = 0; i < 5; ++i)
    Post(lan[0], "/login?recover=password", "recoveryemail=owner%40example.org");

  const auto alerts = MailsAbout("Lumivanta Alert! - Failed Login Attempt", 2);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text.find("6.6.6.6"), std::string::npos) << alerts[0].text;
  EXPECT_NE(alerts[0].text.find("A failed login attempt was made from 10.77.0."), std::string::npos)
      << alerts[0].text;
  EXPECT_LE(mail_.Messages().size(), 2u);
}

// Looking at the cameras brings one notice per login in ten minutes, whatever the page reloads.
TEST_F(StrangerTest, CameraViewsBringOneNoticePerLogin) {
  const std::vector<std::string> lan = testsupport::LanIps();
  std::vector<std::future<std::string>> answers;
  // One login looking 20 times at once, and 3 hosts each with a login of its own.
  const std::string login = LoginCookie(lan[0], kAlarmPassword);
  ASSERT_FALSE(login.empty());
  for (int i = 0; i < 20; ++i)
    answers.push_back(std::async(std::launch::async,
                                 [&] { return Get(lan[0], "/cameras", {"Cookie: " + login}); }));
  for (int host = 1; host <= 3; ++host) {
    const std::string own = LoginCookie(lan[host], kAlarmPassword);
    for (int i = 0; i < 3; ++i)
      answers.push_back(std::async(std::launch::async, [&, host, own] {
        return Get(lan[host], "/cameras", {"Cookie: " + own});
      }));
  }
  for (auto& answer : answers) EXPECT_EQ(Status(answer.get()), 200);
  const auto notices = MailsAbout("Lumivanta Notification", 4);
  EXPECT_EQ(notices.size(), 4u);
}

}  // namespace
}  // namespace e2e
