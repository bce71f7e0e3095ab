// A stranger on the home network against the running daemon: copies of the owner's cookies and
// page token get nothing from another address, floods of requests bring a bounded number of mails
// that name the stranger's real address, answers held back for strangers and slow readers shut no
// one else out, and a body whose framing or size cannot be trusted is refused from its head.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/smtp_server.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAdminPassword = "admin-password";
constexpr const char* kAlarmPassword = "alarm-password";
constexpr const char* kBrowser = "Browser/1";
constexpr const char* kOwner = "";  // the owner's browser: on this machine, by loopback

// A connection to the daemon from the LAN address `source` (kOwner: from loopback).
std::unique_ptr<testsupport::RawConnection> Connect(const std::string& source) {
  if (source == kOwner) return std::make_unique<testsupport::RawConnection>("127.0.0.1", kPort);
  std::unique_ptr<testsupport::RawConnection> connection;
  testsupport::InLan([&] {
    connection = std::make_unique<testsupport::RawConnection>(testsupport::SelfIp(), kPort, source);
  });
  return connection;
}

// The answer to `request` that arrives within `limit`, sent from `source` (as Connect takes it).
std::string Exchange(const std::string& source, const std::string& request,
                     std::chrono::milliseconds limit = 60s) {
  const auto connection = Connect(source);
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

// An admin page opened from `source` with the admin password: its login cookie, the header lines
// its requests carry (the session cookie and the page token) and the settings icon's id; empty
// when the page did not open.
struct AdminPage {
  std::string login;
  std::vector<std::string> fields;
  std::string icon;
};
AdminPage OpenAdminPage(const std::string& source) {
  const std::string login = LoginCookie(source, kAdminPassword);
  if (login.empty()) return {};
  const std::string page = Get(source, "/?admin=1", {"Cookie: " + login});
  const std::string session = Found(page, "Set-Cookie: (lvsid=[^;]+)");
  const std::string token = Found(page, "data-token=\"([^\"]+)\"");
  const std::string icon = Found(page, "id='(w[0-9]+)'[^<]*<img[^>]*equalizer_32x32");
  if (session.empty() || token.empty() || icon.empty()) return {};
  return {login, {"Cookie: " + session, "X-LV-Token: " + token}, icon};
}

// A press and a release on the page's settings icon, which open the daemon settings, sent from
// `source`: the release's answer, or the press's when it is refused.
std::string ClickSettings(const std::string& source, const AdminPage& page) {
  const auto event = [&](const char* type) {
    return Post(source, "/ui/event",
                "{\"ev\":{\"id\":\"" + page.icon + "\",\"type\":\"" + type + "\"}}", page.fields);
  };
  const std::string down = event("md");
  return Status(down) == 200 ? event("mu") : down;
}

// The answer to GET `target` over HTTPS from the LAN address `source`, as curl writes it: the head
// and the body ("" when none came).
std::string SecureGet(const std::string& source, const std::string& target,
                      const std::string& cookie) {
  std::vector<std::string> curl = testsupport::LanCommandPrefix();
  curl.insert(curl.end(),
              {"curl", "-sik", "--max-time", "20", "--interface", source, "-A", kBrowser, "-H",
               "Cookie: " + cookie,
               "https://" + testsupport::SelfIp() + ":" + std::to_string(kSecurePort) + target});
  return platform::RunProcess(curl).output;
}

// Connections from each of `sources`, `per_source` each, every one sending `request`.
std::vector<std::unique_ptr<testsupport::RawConnection>> Wave(
    const std::vector<std::string>& sources, int per_source, const std::string& request) {
  std::vector<std::unique_ptr<testsupport::RawConnection>> wave;
  for (const std::string& source : sources) {
    for (int i = 0; i < per_source; ++i) {
      wave.push_back(Connect(source));
      wave.back()->Send(request);
    }
  }
  return wave;
}

using Clock = std::chrono::steady_clock;

constexpr const char* kMapScript = "/ui/leaflet/leaflet.js";

// Strangers at `sources` reading the map script slowly, `per_source` connections each, at `rate`
// bytes a second; one the daemon closes asks again a second later.
testsupport::SlowClients::Options SlowReaders(const std::vector<std::string>& sources,
                                              int per_source, double rate) {
  return {.host = testsupport::SelfIp(),
          .port = kPort,
          .sources = sources,
          .per_source = per_source,
          .request = Head("GET", kMapScript, {}, 0),
          .rate = rate,
          .in_lan = true};
}

// The answer to GET `target` from `source`, read at `rate` bytes a second through a small receive
// window, until the daemon closes or `limit` has passed.
std::string ReadSlowly(const std::string& source, const std::string& target, double rate,
                       std::chrono::seconds limit) {
  std::string got;
  testsupport::InLan([&] {
    const int fd = testsupport::ConnectWithWindow(testsupport::SelfIp(), kPort, source,
                                                  testsupport::kSmallWindow);
    if (fd < 0) return;
    const std::string request = Head("GET", target, {}, 0);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      const auto start = Clock::now();
      while (Clock::now() - start < limit) {
        const double due = rate * std::chrono::duration<double>(Clock::now() - start).count();
        if (static_cast<double>(got.size()) >= due) {
          std::this_thread::sleep_for(50ms);
          continue;
        }
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        char buffer[4096];
        const auto want = std::min(sizeof buffer, static_cast<std::size_t>(due) - got.size() + 1);
        const ssize_t read = ::recv(fd, buffer, want, 0);
        if (read <= 0) break;
        got.append(buffer, static_cast<std::size_t>(read));
      }
    }
    ::close(fd);
  });
  return got;
}

// A daemon with an admin and an alarm password, the failed-login alert and the camera-access
// notice on, a mail account on a plain test mail server, HTTPS, and a camera on the LAN whose
// trigger sets nothing off.
class StrangerTest : public ::testing::Test {
 protected:
  // `open_files`: the daemon's limit of open files, soft and hard; the machine's when none.
  explicit StrangerTest(std::optional<int> open_files = std::nullopt) : open_files_(open_files) {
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
        "<?xml version=\"1.0\"?>\n<LumivantaAlarm><cams><cam name=\"Gate\" ip=\"" + kCamera +
            "\" DA=\"0\" HA=\"0\" A=\"0\"/></cams><emails recovery=\"owner@example.org\" "
            "from=\"daemon@example.org\" smtp=\"127.0.0.1\" port=\"" +
            std::to_string(mail_.Port()) + "\" ssl=\"0\" un=\"\" epw=\"\"/></LumivantaAlarm>");
    const testsupport::TestCertificate made = testsupport::MakeTestCertificate(home_.Path());
    platform::WriteFileAtomic(certificate_,
                              platform::ReadFile(made.certificate) + platform::ReadFile(made.key));
    StartDaemon();
    EXPECT_TRUE(HttpGet("/"));
  }
  ~StrangerTest() override { StopDaemon(); }

  // Returns once the daemon serves.
  void StartDaemon() {
    // The sanitizer keeps up to 256 MB of freed memory resident before it reuses any; bounded,
    // the daemon's resident memory shows what it holds, as the slow readers' test measures it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string quarantine =
        (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "") + "quarantine_size_mb=8";
    const testsupport::ScopedEnv bounded("ASAN_OPTIONS", quarantine.c_str());
    daemon_ = std::make_unique<DaemonProcess>(
        home_.Path(),
        std::vector<std::string>{"--port=" + std::to_string(kPort),
                                 "--secureport=" + std::to_string(kSecurePort),
                                 "--certificate=" + certificate_.string()},
        open_files_);
  }
  void StopDaemon() {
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

  const std::string kCamera = testsupport::LanIps().back();
  const std::optional<int> open_files_;
  testsupport::TempFolder home_;
  const fs::path certificate_ = home_.Path() / "daemon.pem";
  testsupport::SmtpTestServer mail_{testsupport::SmtpTestServer::Mode::kPlain};
  std::unique_ptr<DaemonProcess> daemon_;
};

// Copies of the owner's login cookie, session cookie and page token, sent from another address,
// are refused; the owner's page goes on as before.
TEST_F(StrangerTest, CopiedCredentialsGetNothingFromAnotherAddress) {
  const std::string stranger = testsupport::LanIps()[0];
  const AdminPage owned = OpenAdminPage(kOwner);
  ASSERT_FALSE(owned.icon.empty());
  const auto ping = [&](const std::string& source) {
    return Status(Post(source, "/ui/ping", "", owned.fields));
  };
  ASSERT_EQ(ping(kOwner), 200);
  const struct {
    const char* what;
    std::function<std::string()> send;
  } kCopies[] = {
      {"the login cookie", [&] { return Get(stranger, "/?admin=1", {"Cookie: " + owned.login}); }},
      {"the session cookie with the page token",
       [&] { return Post(stranger, "/ui/ping", "", owned.fields); }},
      {"events without a sequence number", [&] { return ClickSettings(stranger, owned); }},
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
  const std::string opened = ClickSettings(kOwner, owned);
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

// Answers held back on purpose for clients without a login (refused recovery addresses, wrong
// passwords) take only their clients' own allowance. For 75 s waves of them come from 4 addresses
// with 130 connections each, then from 16 with 40: what is past the allowance is answered at once,
// and meanwhile the owner at another address gets every page over HTTP and HTTPS and a login
// checked at once, the camera its trigger, and the owner's open admin page lives on.
TEST_F(StrangerTest, AnswersHeldForStrangersShutNoOneElseOut) {
  const std::vector<std::string> lan = testsupport::LanIps();
  const std::string owner = lan[4];
  const std::vector<std::string> four(lan.begin(), lan.begin() + 4);
  const std::vector<std::string> sixteen = testsupport::MoreLanAddresses(16);
  ASSERT_EQ(sixteen.size(), 16u);

  const AdminPage owned = OpenAdminPage(owner);
  ASSERT_FALSE(owned.icon.empty());
  const std::string& login = owned.login;

  const struct {
    const char* what;
    std::function<std::string()> send;
    const char* shows;
  } kServed[] = {
      {"the menu over HTTP", [&] { return Get(owner, "/Lumivanta", {"Cookie: " + login}); },
       "id=\"logout\""},
      {"the menu over HTTPS", [&] { return SecureGet(owner, "/Lumivanta", login); },
       "id=\"logout\""},
      {"the login page", [&] { return Get(owner, "/"); }, "name=\"pw\""},
      {"the style sheet", [&] { return Get(owner, "/css.css"); }, "Content-Type: text/css"},
      {"a password, checked at once",
       [&] { return Post(owner, "/", std::string("pw=") + kAlarmPassword); }, "Set-Cookie: lvn4="},
      {"the camera's trigger", [&] { return Get(kCamera, "/TRIGGER"); }, "OK!"},
      {"the admin page's heartbeat", [&] { return Post(owner, "/ui/ping", "", owned.fields); }, ""},
  };
  const auto all_served = [&] {
    for (const auto& served : kServed) {
      const std::string answer = served.send();
      EXPECT_EQ(Status(answer), 200) << served.what << ": " << answer.substr(0, 200);
      EXPECT_NE(answer.find(served.shows), std::string::npos) << served.what;
    }
  };

  const std::string refused =
      Head("POST", "/login?recover=password", {}, 21) + "recoveryemail=x%40y.z";
  const std::string wrong = Head("POST", "/", {}, 8) + "pw=wrong";
  const struct {
    const char* what;
    const std::vector<std::string>& sources;
    int per_source;
    const std::string& request;
  } kFloods[] = {
      {"refused recovery addresses", four, 130, refused},
      {"wrong passwords", four, 130, wrong},
      {"refused recovery addresses from 16 addresses", sixteen, 40, refused},
  };
  for (const auto& flood : kFloods) {
    SCOPED_TRACE(flood.what);
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      // Closing its connections frees no place: a hold ends at its time, read or not.
      const auto wave = Wave(flood.sources, flood.per_source, flood.request);
      if (round == 0) {
        // Each address holds at most its allowance's four; every other request of the wave has
        // its answer by now (429, or the login page of a first or second wrong password), or was
        // closed at once past the address's 128 connections.
        std::this_thread::sleep_for(2s);
        for (std::size_t from = 0; from < flood.sources.size(); ++from) {
          int held = 0;
          for (int i = 0; i < flood.per_source; ++i) {
            auto& connection = *wave[from * flood.per_source + i];
            const std::string answer = connection.ReadUntilClosed(20ms);
            if (answer.empty()) {
              held += connection.ClosedWithin(20ms) ? 0 : 1;
            } else if (Status(answer) != 200) {
              EXPECT_EQ(Status(answer), 429) << answer.substr(0, 200);
              EXPECT_NE(answer.find("Retry-After: "), std::string::npos);
            }
          }
          EXPECT_LE(held, 4) << flood.sources[from];
        }
      }
      all_served();
      std::this_thread::sleep_until(start + 5s);
    }
  }
  // The admin page outlived the whole flood: its own click still opens the settings.
  const std::string opened = ClickSettings(owner, owned);
  EXPECT_NE(opened.find("Save All Hooks"), std::string::npos) << opened.substr(0, 200);
}

// The daemon's resident memory in MB.
double ResidentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// While strangers read slowly, `owner` gets the style sheet over HTTP and HTTPS and logs in, in
// the flood's `round`.
void ExpectOwnerServed(const std::string& owner, int round) {
  const struct {
    const char* what;
    std::function<std::string()> send;
    const char* shows;
  } kServed[] = {
      {"the style sheet over HTTP", [&] { return Get(owner, "/css.css"); },
       "Content-Type: text/css"},
      {"the style sheet over HTTPS", [&] { return SecureGet(owner, "/css.css", ""); },
       "Content-Type: text/css"},
      {"a login", [&] { return Post(owner, "/", std::string("pw=") + kAlarmPassword); },
       "Set-Cookie: lvn4="},
  };
  for (const auto& served : kServed) {
    const std::string answer = served.send();
    EXPECT_EQ(Status(answer), 200)
        << served.what << ", round " << round << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(served.shows), std::string::npos) << served.what;
  }
}

// Strangers at five addresses each read the map script (147 kB, the largest file served without a
// login) from 128 connections at once, slowly through small receive windows, more than the
// daemon's 512 connections: at 2 kB/s, at 8 kB/s (they get their files), and at 2 kB/s beside as
// many slow heads. A sixth address gets the style sheet over HTTP and HTTPS and logs in, every
// round; the daemon's memory stays near what it was before, and alone, an honest slow reader gets
// the whole file.
TEST_F(StrangerTest, SlowReadersOfTheMapScriptShutNoOneOut) {
  const std::vector<std::string> lan = testsupport::LanIps();
  const std::vector<std::string> five(lan.begin(), lan.begin() + 5);
  const std::string owner = lan[5];
  ASSERT_EQ(Status(Get(owner, kMapScript)), 200);  // read into memory before it is measured
  const double before = ResidentMb(daemon_->Pid());
  ASSERT_GT(before, 0);

  const struct {
    const char* what;
    double rate;
    bool heads;
  } kFloods[] = {
      {"readers at 2 kB/s", 2048, false},
      {"readers at 8 kB/s", 8192, false},
      {"readers at 2 kB/s beside slow heads", 2048, true},
  };
  double most = before;
  for (const auto& flood : kFloods) {
    SCOPED_TRACE(flood.what);
    const testsupport::SlowClients readers(SlowReaders(five, 128, flood.rate));
    std::optional<testsupport::SlowClients> heads;
    if (flood.heads) {
      testsupport::SlowClients::Options slow_heads = SlowReaders(five, 128, 2);
      slow_heads.kind = testsupport::SlowClients::Kind::kHeads;
      slow_heads.request = Head("GET", "/", {}, 0);
      heads.emplace(std::move(slow_heads));
    }
    ASSERT_TRUE(readers.AwaitOpened());
    ASSERT_TRUE(!heads || heads->AwaitOpened());
    for (int round = 0; round < 4; ++round) {
      const auto start = Clock::now();
      ExpectOwnerServed(owner, round);
      most = std::max(most, ResidentMb(daemon_->Pid()));
      std::this_thread::sleep_until(start + 3s);
    }
  }
  // Each answer being written points at the one copy of the file, so the flood costs the
  // connections' own state alone. Measured on the sanitized daemon: +12 to +34 MB, growing with
  // the phases; with a copy of the file in each answer, +103 to +109 MB (512 x 147 kB).
  EXPECT_LT(most - before, 50) << "before: " << before << " MB, at most: " << most << " MB";

  // A phone on a weak link, alone: 147 kB at 3 kB/s take some 50 s, and nothing cuts them.
  std::ifstream in(testsupport::SourceDir() / "web/node_modules/leaflet/dist/leaflet.js",
                   std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string answer = ReadSlowly(owner, kMapScript, 3 * 1024, 120s);
  EXPECT_EQ(Status(answer), 200) << answer.substr(0, 200);
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer.size() << " bytes came";
  EXPECT_EQ(answer.size() - body - 4, file.size());
  EXPECT_TRUE(answer.compare(body + 4, std::string::npos, file) == 0);
}

// Strangers at 64 addresses each read the map script slowly from 8 connections, 512 in all, while
// the owner's admin page is open at another address that holds more connections than any of
// them (16 slow readers of its own): the page goes on, its heartbeat answered every round and a
// click still opening the settings.
TEST_F(StrangerTest, SlowReadersFromManyAddressesLeaveAnOpenAdminPageAlone) {
  const std::vector<std::string> many = testsupport::MoreLanAddresses(64);
  ASSERT_EQ(many.size(), 64u);
  const std::string owner = testsupport::LanIps()[5];
  const AdminPage owned = OpenAdminPage(owner);
  ASSERT_FALSE(owned.icon.empty());
  testsupport::SlowClients::Options extra = SlowReaders({owner}, 16, 2048);
  extra.once = true;
  const testsupport::SlowClients own(extra);
  ASSERT_TRUE(own.AwaitOpened());
  const testsupport::SlowClients flood(SlowReaders(many, 8, 2048));
  ASSERT_TRUE(flood.AwaitOpened());
  for (int round = 0; round < 4; ++round) {
    const auto start = Clock::now();
    const std::string beat = Post(owner, "/ui/ping", "", owned.fields);
    EXPECT_EQ(Status(beat), 200) << "round " << round << ": " << beat.substr(0, 200);
    std::this_thread::sleep_until(start + 3s);
  }
  const std::string opened = ClickSettings(owner, owned);
  EXPECT_NE(opened.find("Save All Hooks"), std::string::npos) << opened.substr(0, 200);
}

// The same daemon started as a service often is, under a limit of 1024 open files.
class StrangerUnderFileLimitTest : public StrangerTest {
 protected:
  StrangerUnderFileLimitTest() : StrangerTest(1024) {}
};

// Under a limit of 1024 open files the daemon serves at most 115 connections over HTTP, 28 per
// address, and keeps 8 an address waiting. One address asks for a 300 kB song of the served
// folder's public part from 100 connections that hold their answers under way: 28 are answered, 8
// wait and the rest are turned away at once (503); as answered ones go, the waiting ones are
// answered. Then strangers at five addresses each read the song from 128 connections at once,
// slowly: the answers of one file hold one descriptor between them and the connections fit the
// limit. Meanwhile a sixth address gets the style sheet over HTTP and HTTPS and logs in.
TEST_F(StrangerUnderFileLimitTest, SlowReadersOfAPublicFileLeaveDescriptorsForOthers) {
  const fs::path song = home_.Path() / ".config/LumivantaDaemonPrefs/www/public/song.mp3";
  fs::create_directories(song.parent_path());
  platform::WriteFileAtomic(song, std::string(300 * 1024, 's'));
  const std::vector<std::string> lan = testsupport::LanIps();
  const std::vector<std::string> five(lan.begin(), lan.begin() + 5);
  const std::string owner = lan[5];
  const std::string request = Head("GET", "/public/song.mp3", {}, 0);
  ASSERT_EQ(Status(Get(owner, "/public/song.mp3")), 200);

  {
    // Opened one after another, so that the daemon takes them in that order. Taking nothing past
    // its answer's first bytes through a small window, a reader keeps its answer under way, so
    // none of them is idle and none makes room for a newcomer.
    constexpr std::size_t kReaders = 100;
    constexpr int kAnswered = 28;
    constexpr int kWaiting = 8;
    std::vector<platform::UniqueFd> readers;
    testsupport::InLan([&] {
      while (readers.size() < kReaders) {
        platform::UniqueFd reader(testsupport::ConnectWithWindow(
            testsupport::SelfIp(), kPort, lan[6], testsupport::kSmallWindow));
        if (!reader.Valid() || ::send(reader.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
                                   static_cast<ssize_t>(request.size())) {
          return;
        }
        readers.push_back(std::move(reader));
      }
    });
    ASSERT_EQ(readers.size(), kReaders);
    // Each reader's first bytes: its answer's status, or nothing when the daemon closed it.
    std::vector<std::optional<int>> first(kReaders);
    const auto settled = [&](std::size_t from, std::size_t to) {
      return testsupport::Eventually([&] {
        std::size_t heard = 0;
        for (std::size_t i = from; i < to; ++i) {
          pollfd wait{readers[i].Get(), POLLIN, 0};
          if (!first[i] && ::poll(&wait, 1, 0) == 1) {
            char head[64];
            const ssize_t got = ::recv(readers[i].Get(), head, sizeof head, 0);
            first[i] = got > 0 ? Status(std::string(head, static_cast<std::size_t>(got))) : 0;
          }
          heard += first[i] ? 1 : 0;
        }
        return heard == to - from;
      });
    };
    ASSERT_TRUE(settled(0, kAnswered));
    ASSERT_TRUE(settled(kAnswered + kWaiting, kReaders));
    for (std::size_t i = 0; i < kReaders; ++i) {
      if (i >= kAnswered && i < kAnswered + kWaiting) {
        // Neither answered nor closed, though those after it were closed already.
        pollfd wait{readers[i].Get(), POLLIN, 0};
        EXPECT_EQ(::poll(&wait, 1, 0), 0) << "reader " << i << " does not wait";
      } else {
        EXPECT_EQ(first[i], i < kAnswered ? 200 : 503) << "reader " << i;
      }
    }
    ExpectOwnerServed(owner, 0);
    // Answered readers go away: the waiting ones are answered in their places.
    for (int i = 0; i < kWaiting; ++i) readers[i].Reset();
    ASSERT_TRUE(settled(kAnswered, kAnswered + kWaiting));
    for (int i = kAnswered; i < kAnswered + kWaiting; ++i) EXPECT_EQ(first[i], 200) << i;
  }

  testsupport::SlowClients::Options flood = SlowReaders(five, 128, 2048);
  flood.request = request;
  const testsupport::SlowClients readers(flood);
  ASSERT_TRUE(readers.AwaitOpened());
  for (int round = 0; round < 4; ++round) {
    const auto start = Clock::now();
    ExpectOwnerServed(owner, round);
    std::this_thread::sleep_until(start + 3s);
  }
}

// Under a limit of 256 open files, as a small box's service may have it, the daemon serves 16
// connections over HTTP and keeps 28 waiting: 44 addresses fill them.
class StrangerUnderSmallFileLimitTest : public StrangerTest {
 protected:
  StrangerUnderSmallFileLimitTest() : StrangerTest(256) {}
};

// The owner logs in, and the daemon restarts while strangers at 64 addresses, more than its
// places and waiting room hold, read the map script slowly from 4 connections each, coming back
// as soon as they are cut. They keep out an address that never logged in; the owner's first
// request after the restart, carrying its login cookie, gets its page all the same: the stored
// login made its address known from the start.
TEST_F(StrangerUnderSmallFileLimitTest, TheOwnersFirstRequestAfterARestartUnderAFloodIsServed) {
  const std::vector<std::string> lan = testsupport::LanIps();
  const std::string owner = lan[5];
  const std::string newcomer = lan[0];
  const std::vector<std::string> strangers = testsupport::MoreLanAddresses(64);
  ASSERT_EQ(strangers.size(), 64u);
  const std::string login = LoginCookie(owner, kAdminPassword);
  ASSERT_FALSE(login.empty());

  StopDaemon();
  testsupport::SlowClients::Options readers = *testsupport::CheapState("readers");
  readers.host = testsupport::SelfIp();
  readers.port = kPort;
  readers.sources = strangers;
  readers.per_source = 4;
  readers.in_lan = true;
  const testsupport::SlowClients flood(readers);
  StartDaemon();

  // The flood is up once an address that never logged in is turned away, or still waits after
  // 5 s: each reader holds its place some 70 s, so none frees meanwhile.
  ASSERT_TRUE(testsupport::Eventually([&] {
    return Status(Exchange(newcomer, Head("GET", "/", {}, 0), 5s)) != 200;
  })) << "the flood does not keep an address out";
  const std::string page = Exchange(owner, Head("GET", "/Lumivanta", {"Cookie: " + login}, 0), 20s);
  EXPECT_EQ(Status(page), 200) << page.substr(0, 200);
  EXPECT_NE(page.find("id=\"logout\""), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);
}

// Requests whose body cannot be trusted, carrying the right admin password: a transfer coding the
// server does not decode, or a length past the router's cap. Each is refused from its head, and
// nobody is logged in.
TEST_F(StrangerTest, BodiesOfUntrustedCodingOrSizeAreRefusedFromTheirHead) {
  const std::string stranger = testsupport::LanIps()[0];
  const std::string password = std::string("pw=") + kAdminPassword;
  const auto chunk = [](const std::string& text) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", text.size());
    return std::string(size) + "\r\n" + text + "\r\n0\r\n\r\n";
  };
  const auto coded = [&](const std::string& codings, const std::string& more) {
    return "POST /?admin=redirect HTTP/1.1\r\nHost: 10.77.0.1\r\nUser-Agent: " +
           std::string(kBrowser) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: " + codings +
           "\r\n" + more;
  };
  const std::string upload_head =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
  } kCases[] = {
      {"gzip beside a length",
       coded("gzip", "Content-Length: " + std::to_string(password.size()) + "\r\n\r\n") + password,
       400},
      {"identity", coded("identity", "\r\n") + password, 400},
      {"deflate", coded("deflate", "\r\n") + password, 400},
      {"gzip, chunked", coded("gzip, chunked", "\r\n") + chunk(password), 501},
      {"chunked, gzip", coded("chunked, gzip", "\r\n") + chunk(password), 400},
      {"a length past the router's cap, the head alone",
       Head("POST", "/?admin=redirect", {"Content-Type: application/x-www-form-urlencoded"}, 65537),
       413},
      {"a 9 MB file part to an unknown path",
       Head("POST", "/nothing-here", {"Content-Type: multipart/form-data; boundary=b"},
            9'000'000 + upload_head.size()) +
           upload_head,
       413},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Exchange(stranger, c.request, 10s);
    EXPECT_EQ(Status(answer), c.status) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("lvn4="), std::string::npos);
  }
  // The same password in a body the server takes does log in.
  EXPECT_FALSE(LoginCookie(stranger, kAdminPassword).empty());
}

}  // namespace
}  // namespace e2e
