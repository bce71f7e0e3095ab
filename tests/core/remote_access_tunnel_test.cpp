/*
 * Calls a tunnel supervisor's timer action by hand and watches the period it picks, its failure
 * count, the probed URLs and the ssh process it holds. The fixture sets the preferences, puts
 * stubs in place of ssh and pkill and feeds the probe from a queue, so a test queues an answer,
 * ticks and looks. Two tests hold a probe open in a second thread to overlap it with another tick
 * or a close. Further tests check the built command, once with the real ssh, and the HTTPS probe
 * against a local server.
 */
#include "core/remote_access_tunnel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/preference_store.h"
#include "core/test_folders.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "platform/process.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using Supervisor = TunnelSupervisor;
constexpr int kHttpPort = 8080;

// Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it does not. A
// killed child that nobody has waited for still exists, so true also shows that it was reaped.
// Pids of 0 and below are refused because kill() would take them as process groups.
bool ProcessGone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KTRModule::InnitiatePrefs());
    // The stub has to stay alive to count as a running tunnel. With exec the sleep takes over the
    // shell's pid, so stopping that pid leaves no child behind.
    stubs.Add("ssh", "exec sleep 600");
    stubs.Add("pkill");
    Configure("1", "10000", "home.relay.test");
  }

  static void Configure(const std::string& rka, const std::string& port, const std::string& host) {
    KTRModule::SetPrefsValue(prefs_keys::RKA, rka);
    KTRModule::SetPrefsValue(prefs_keys::RKAport, port);
    KTRModule::SetPrefsValue(prefs_keys::RKAsubDomain, host);
  }

  // Every probe answers with the next of `answers` (nullopt: no answer); the URLs are kept.
  TunnelProbe Probe() {
    // The lambda holds the fixture's this pointer, so a supervisor must not outlive the test. An
    // empty queue gives no answer, just like a queued nullopt.
    return [this](const std::string& url) -> std::optional<std::string> {
      std::lock_guard guard(mutex);
      urls.push_back(url);
      if (answers.empty()) return std::nullopt;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }

  // Arguments as the ssh stub records them, without the program name. The paths carry quotes of
  // their own because ssh splits an option's value at spaces, and "--" keeps the destination from
  // being read as an option.
  std::vector<std::string> ExpectedCommand() const {
    const std::string folder = home.PrefsFolder().string();
    return {"-o",
            "IdentityFile=\"" + folder + "/Lumivanta_rsa.key\"",
            "-o",
            "ConnectTimeout=10",
            "-o",
            "StrictHostKeyChecking=accept-new",
            "-o",
            "UserKnownHostsFile=\"" + folder + "/Lumivanta_known_hosts\"",
            "-N",
            "-p",
            "22",
            "-R",
            "10000:localhost:8080",
            "--",
            "lumivanta@home.relay.test"};
  }

  coretest::TempConfigHome home;
  // The configured host must be this domain or lie below it.
  testsupport::ScopedEnv relay{"LUMIVANTA_RELAY_HOST", "relay.test"};
  coretest::StubPrograms stubs;
  platform::EventLoop loop;
  std::mutex mutex;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> urls;
};

TEST_F(TunnelTest, StartsWithAFirstTickAfterFourSeconds) {
  Supervisor supervisor(loop, kHttpPort, Probe());
  supervisor.Start();
  EXPECT_EQ(supervisor.Period(), 4000);
}

TEST_F(TunnelTest, NotWantedLooksAgainInAnHourWithoutProbing) {
  struct Case {
    std::string rka, port, host, relay;
  };
  // Each row spoils one thing in a setup that would otherwise be wanted: the switch, the port's
  // range or digits, the relay domain or the host. "notrelay.test" ends in the right letters but
  // lacks the dot before them, and "-oProxyCommand=x.relay.test" has the right ending but starts
  // like an ssh option.
  const Case cases[] = {
      {"", "10000", "home.relay.test", "relay.test"},
      {"0", "10000", "home.relay.test", "relay.test"},
      {"1", "9999", "home.relay.test", "relay.test"},
      {"1", "", "home.relay.test", "relay.test"},
      {"1", "10000;touch x", "home.relay.test", "relay.test"},
      {"1", " 10000", "home.relay.test", "relay.test"},
      {"1", "65536", "home.relay.test", "relay.test"},
      {"1", "10000", "home.relay.test", ""},
      {"1", "10000", "", "relay.test"},
      {"1", "10000", "elsewhere.example", "relay.test"},
      {"1", "10000", "notrelay.test", "relay.test"},
      {"1", "10000", "-oProxyCommand=x.relay.test", "relay.test"},
      {"1", "10000", "a b.relay.test", "relay.test"},
      {"1", "10000", "home..relay.test", "relay.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rka + "|" + c.port + "|" + c.host + "|" + c.relay);
    Configure(c.rka, c.port, c.host);
    testsupport::ScopedEnv relay_host("LUMIVANTA_RELAY_HOST", c.relay.c_str());
    Supervisor supervisor(loop, kHttpPort, Probe());
    supervisor.TunnelTimer_Action();
    EXPECT_EQ(supervisor.Period(), 3600000);
    // The list is not cleared between rows, so a single probe would fail the later rows too.
    EXPECT_TRUE(urls.empty());
  }
  EXPECT_TRUE(stubs.Calls("ssh").empty());
}

TEST_F(TunnelTest, WantedProbesTheRelayAddress) {
  // The accepted edges: 10000 and 65535 are the lowest and highest ports, the host matches in any
  // letter case, and the relay domain itself will do. The URL keeps the host's letters as
  // configured.
  const std::pair<std::string, std::string> cases[] = {
      {"10000", "home.relay.test"}, {"65535", "Home.Relay.TEST"}, {"10000", "relay.test"}};
  for (const auto& [port, host] : cases) {
    Configure("1", port, host);
    urls.clear();
    Supervisor supervisor(loop, kHttpPort, Probe());
    supervisor.TunnelTimer_Action();  // no answer
    EXPECT_EQ(urls, std::vector<std::string>{"https://" + host});
    EXPECT_EQ(supervisor.Period(), 60000);
    // Silence is not a failure: the next look comes in a minute, the count stays at 0 and no ssh
    // starts.
    EXPECT_EQ(supervisor.tunnelFails(), 0);
  }
  EXPECT_TRUE(stubs.Calls("ssh").empty());
}

TEST_F(TunnelTest, PageWithTheProductWordMeansTheTunnelWorks) {
  answers = {"<html><title>lumivanta daemon</title></html>"};
  Supervisor supervisor(loop, kHttpPort, Probe());
  supervisor.TunnelTimer_Action();
  EXPECT_EQ(supervisor.Period(), 300000);
  EXPECT_EQ(supervisor.tunnelFails(), 0);
  // The page decides, not the process: when the word comes back, no ssh is started even though
  // this supervisor holds none.
  EXPECT_FALSE(supervisor.TunnelRunning());
  EXPECT_TRUE(stubs.Calls("ssh").empty());
}

TEST_F(TunnelTest, EachFailedProbeRestartsSshAndBacksOff) {
  Supervisor supervisor(loop, kHttpPort, Probe());
  // Periods in milliseconds, paired with the counts below: failures 1 to 3 wait one minute, 4 and
  // 5 wait five, and from 6 on it is ten. The count stops at 6, so the wait grows no further.
  const int expected_periods[] = {60000, 60000, 60000, 300000, 300000, 600000, 600000, 600000};
  const int expected_fails[] = {1, 2, 3, 4, 5, 6, 6, 6};
  pid_t previous = -1;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    answers = {"502 Bad Gateway"};
    supervisor.TunnelTimer_Action();
    EXPECT_EQ(supervisor.Period(), expected_periods[i]);
    EXPECT_EQ(supervisor.tunnelFails(), expected_fails[i]);
    ASSERT_TRUE(supervisor.TunnelRunning());
    // The stub records its call only once it runs, which may be after the tick has returned, hence
    // the wait. One more call per round shows that each failure starts ssh exactly once.
    ASSERT_EQ(stubs.WaitForCalls("ssh", i + 1).size(), i + 1u);
    EXPECT_NE(supervisor.TunnelPid(), previous);
    if (previous > 0) {
      // The old ssh must be gone by the end of the tick, or two tunnels would compete for the same
      // remote port.
      EXPECT_TRUE(ProcessGone(previous));
    }
    previous = supervisor.TunnelPid();
  }
  const auto calls = stubs.Calls("ssh");
  ASSERT_EQ(calls.size(), 8u);
  for (const auto& args : calls) EXPECT_EQ(args, ExpectedCommand());

  // One good probe resets the count and leaves the running tunnel alone.
  answers = {"Welcome to LUMIVANTA"};
  supervisor.TunnelTimer_Action();
  EXPECT_EQ(supervisor.tunnelFails(), 0);
  EXPECT_EQ(supervisor.Period(), 300000);
  EXPECT_TRUE(supervisor.TunnelRunning());
}

TEST_F(TunnelTest, NoAnswerChangesNothing) {
  Supervisor supervisor(loop, kHttpPort, Probe());
  answers = {"down"};
  supervisor.TunnelTimer_Action();
  ASSERT_EQ(stubs.WaitForCalls("ssh", 1).size(), 1u);
  const pid_t running = supervisor.TunnelPid();
  // The first tick left count 1, a period of 60000 and a running ssh. An unanswered probe must
  // keep all three, since it says nothing about the tunnel.
  answers = {std::nullopt};
  supervisor.TunnelTimer_Action();
  EXPECT_EQ(supervisor.tunnelFails(), 1);
  EXPECT_EQ(supervisor.Period(), 60000);
  EXPECT_EQ(supervisor.TunnelPid(), running);
  EXPECT_TRUE(supervisor.TunnelRunning());
  EXPECT_EQ(stubs.Calls("ssh").size(), 1u);
}

TEST_F(TunnelTest, CloseStopsTheTunnelByItsOwnProcess) {
  Supervisor supervisor(loop, kHttpPort, Probe());
  supervisor.CloseSSHTunnel();  // nothing running: nothing happens
  answers = {"down"};
  supervisor.TunnelTimer_Action();
  const pid_t ssh = supervisor.TunnelPid();
  ASSERT_TRUE(supervisor.TunnelRunning());
  supervisor.CloseSSHTunnel();
  EXPECT_FALSE(supervisor.TunnelRunning());
  EXPECT_TRUE(ProcessGone(ssh));
  // A kill by name would also hit ssh processes of others, so the pkill stub must have seen no
  // call.
  EXPECT_TRUE(stubs.Calls("pkill").empty());
}

TEST_F(TunnelTest, SwitchedOffTunnelIsStoppedAtTheNextTick) {
  Supervisor supervisor(loop, kHttpPort, Probe());
  answers = {"down"};
  supervisor.TunnelTimer_Action();
  const pid_t ssh = supervisor.TunnelPid();
  // Preferences are read again at each tick, so clearing the switch reaches a supervisor that
  // already runs a tunnel.
  Configure("", "10000", "home.relay.test");
  supervisor.TunnelTimer_Action();
  EXPECT_EQ(supervisor.Period(), 3600000);
  EXPECT_TRUE(ProcessGone(ssh));
}

TEST_F(TunnelTest, SupervisorGoingAwayStopsTheTunnel) {
  pid_t ssh = -1;
  {
    // The inner block ends the supervisor's life while its ssh still runs, so its destructor has
    // to do the stopping.
    Supervisor supervisor(loop, kHttpPort, Probe());
    answers = {"down"};
    supervisor.TunnelTimer_Action();
    ssh = supervisor.TunnelPid();
  }
  EXPECT_TRUE(ProcessGone(ssh));
}

TEST_F(TunnelTest, AnswerOfAnAbandonedProbeIsNotTaken) {
  std::promise<void> first_started;
  std::promise<std::optional<std::string>> first_answer;
  auto answer = first_answer.get_future().share();
  std::atomic<int> calls{0};
  Supervisor supervisor(loop, kHttpPort, [&](const std::string&) -> std::optional<std::string> {
    // The first call reports that it has begun and then blocks until the test supplies its page;
    // later calls answer at once. The counter is atomic because the two probes run in different
    // threads.
    if (calls++ == 0) {
      first_started.set_value();
      return answer.get();
    }
    return "lumivanta";
  });
  std::thread slow([&] {
    platform::ModuleLock lock;
    supervisor.TunnelTimer_Action();
  });
  first_started.get_future().wait();
  {
    // The slow thread took this lock and is still inside its tick. Getting it here works only
    // because the supervisor gives the lock up while a probe is out; otherwise the test would
    // hang.
    platform::ModuleLock lock;
    supervisor.TunnelTimer_Action();  // abandons the first probe; its own answer is good
  }
  // Taken at face value, this late page would be a failure: count 1, a period of 60000 and a new
  // ssh. The checks below expect the second probe's result to stand instead.
  first_answer.set_value("a page without the word");
  slow.join();
  EXPECT_EQ(supervisor.tunnelFails(), 0);
  EXPECT_EQ(supervisor.Period(), 300000);
  EXPECT_TRUE(stubs.Calls("ssh").empty());
}

// The application's close stops the tunnel for good: a probe still out then starts no new one.
TEST_F(TunnelTest, AProbeOutAtCloseStartsNoTunnel) {
  std::promise<void> started;
  std::promise<std::optional<std::string>> page;
  auto answer = page.get_future().share();
  Supervisor supervisor(loop, kHttpPort, [&](const std::string&) -> std::optional<std::string> {
    started.set_value();
    return answer.get();
  });
  std::thread tick([&] {
    platform::ModuleLock lock;
    supervisor.TunnelTimer_Action();
  });
  started.get_future().wait();
  {
    platform::ModuleLock lock;
    // No ssh runs yet, so there is nothing to stop, but the call must still cancel the probe that
    // is out.
    supervisor.CloseSSHTunnel();
  }
  page.set_value("a page without the word");
  tick.join();
  EXPECT_FALSE(supervisor.TunnelRunning());
  EXPECT_TRUE(stubs.Calls("ssh").empty());
}

TEST(TunnelCommand, RealSshReadsTheArgumentsAsMeant) {
  testsupport::TempFolder folder;
  // The space in the folder name puts the quoting inside the option values to the test.
  const fs::path prefs = folder.Path() / "my prefs";
  std::vector<std::string> argv = TunnelCommand({10001, "home.relay.test"}, 8080, prefs);
  argv.insert(argv.begin() + 1, "-G");  // print the configuration and exit
  const platform::ProcessResult result = platform::RunProcess(argv);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // The line break at the end of each entry pins the value's end, so "port 22" cannot match a
  // longer number. The paths are expected without quotes, as ssh has removed them by then.
  for (const std::string& line : std::vector<std::string>{
           "user lumivanta\n", "hostname home.relay.test\n", "port 22\n",
           "stricthostkeychecking accept-new\n", "connecttimeout 10\n",
           "remoteforward 10001 [localhost]:8080\n",
           "identityfile " + (prefs / "Lumivanta_rsa.key").string() + "\n",
           "userknownhostsfile " + (prefs / "Lumivanta_known_hosts").string() + "\n"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line;
  }
}

// ssh expands percent tokens in both file options, and "%%" stands for one plain percent sign.
// Index 0 is the program, so the two values sit at 2 and 8.
TEST(TunnelCommand, PercentInTheFolderIsKeptLiterally) {
  const auto argv = TunnelCommand({10000, "h.relay.test"}, 80, "/data/100%");
  EXPECT_EQ(argv[2], "IdentityFile=\"/data/100%%/Lumivanta_rsa.key\"");
  EXPECT_EQ(argv[8], "UserKnownHostsFile=\"/data/100%%/Lumivanta_known_hosts\"");
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// The supervisor looks for the word in the page, so an error status must not turn a page into no
// answer.
TEST(HttpsTunnelProbe, GivesThePageWhateverItsStatus) {
  testsupport::HttpTestServer server;
  server.Server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<h1>Lumivanta</h1>", "text/html");
  });
  server.Start();
  EXPECT_EQ(HttpsTunnelProbe()(server.BaseUrl() + "/"), "<h1>Lumivanta</h1>");
}

// The test's own certificate is signed by no authority the client knows. The page does hold the
// word, so accepting it would report a working tunnel on the say-so of an unproven host.
TEST(HttpsTunnelProbe, UntrustedCertificateIsNoAnswer) {
  testsupport::TempFolder folder;
  testsupport::HttpTestServer server(testsupport::MakeTestCertificate(folder.Path()));
  server.Server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Lumivanta", "text/html");
  });
  server.Start();
  EXPECT_EQ(HttpsTunnelProbe()(server.BaseUrl() + "/"), std::nullopt);
}

}  // namespace
}  // namespace core
