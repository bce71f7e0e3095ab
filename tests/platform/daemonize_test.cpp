#include "platform/daemonize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string FdTarget(int fd) {
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

// Runs `daemon` in a process detached from a starter whose standard error is a pipe; gives the
// starter's exit status and what reached that pipe.
std::pair<int, std::string> StartDetached(const std::function<void(Starter&)>& daemon) {
  int err[2];
  if (::pipe(err) != 0) return {-1, "no pipe"};
  const pid_t starter = ::fork();
  if (starter == 0) {
    ::close(err[0]);
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[1]);
    std::optional<Starter> detached = Daemonize();
    if (!detached) ::_exit(3);
    daemon(*detached);
    ::_exit(0);
  }
  ::close(err[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(err[0]);
  int status = 0;
  ::waitpid(starter, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Daemonize, DetachesIntoANewSessionAndOnlyTheDaemonReturns) {
  testsupport::TempFolder folder;
  const fs::path report = folder / "report";
  const fs::path printed = folder / "printed";
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    std::printf("printed before detaching;");  // still in stdio's buffer when it forks
    ::umask(0027);
    std::optional<Starter> detached = Daemonize();
    if (!detached) ::_exit(3);
    std::ostringstream facts;
    char cwd[4096] = {};
    facts << ::getpid() << " " << ::getsid(0) << " " << (::getcwd(cwd, sizeof cwd) ? cwd : "?")
          << " " << FdTarget(0) << " " << FdTarget(1) << " " << std::oct << ::umask(0);
    detached->End(0);
    facts << " " << FdTarget(2);
    try {
      WriteFileAtomic(report, facts.str());
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int i = 0; i < 300 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(report));
  std::istringstream facts(ReadFile(report));
  pid_t pid = 0, session = 0;
  std::string cwd, in, out, mask, err;
  facts >> pid >> session >> cwd >> in >> out >> mask >> err;
  EXPECT_NE(pid, starter);
  EXPECT_NE(session, ::getsid(0));  // left the starter's session
  EXPECT_NE(session, pid);          // and is no session leader, so it gets no terminal
  EXPECT_EQ(cwd, "/");
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  EXPECT_EQ(mask, "27");
  EXPECT_EQ(ReadFile(printed), "printed before detaching;");
}

TEST(Daemonize, TheStarterWaitsForTheStartAndEndsWithItsStatus) {
  testsupport::TempFolder folder;
  const fs::path reached = folder / "reached";
  const auto [status, err] = StartDetached([&](Starter& starter) {
    std::this_thread::sleep_for(100ms);
    WriteFileAtomic(reached, "");
    LogStartError("the reason");
    starter.End(255);
    starter.End(0);  // only the first counts
    std::fprintf(stderr, "not for the starter\n");
  });
  EXPECT_TRUE(fs::exists(reached));
  EXPECT_EQ(status, 255);
  EXPECT_EQ(err, "the reason\n");
}

TEST(Daemonize, ADaemonThatDiesDuringItsStartFailsItsStarter) {
  const auto [status, err] = StartDetached([](Starter&) { ::_exit(0); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "LumivantaDaemon ended during its start.\n");
}

// Runs `action` in a child with a private /dev whose log socket is its own, and gives the first
// message logged there; "skip" where no private mount namespace can be had. `action` gives a
// text of its own to report instead, or "" to report the log.
std::string LoggedBy(const std::function<std::string()>& action) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    auto finish = [&](const std::string& message) {
      [[maybe_unused]] const ssize_t written = ::write(report[1], message.data(), message.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
      finish("skip");
    }
    const int log = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    if (::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) finish("skip");
    if (const std::string own = action(); !own.empty()) finish(own);
    char buffer[512] = {};
    ::fcntl(log, F_SETFL, O_NONBLOCK);
    const ssize_t got = ::recv(log, buffer, sizeof buffer - 1, 0);
    finish(got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "nothing logged");
  }
  ::close(report[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, got);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return message;
}

// The private /dev has no null device, so the detached daemon cannot put its standard streams
// there; it says so and goes on.
TEST(Daemonize, FailureIsLogged) {
  const std::string message = LoggedBy([] {
    if (std::optional<Starter> starter = Daemonize()) starter->End(0);
    return "";
  });
  if (message == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(message.rfind("<11>", 0), 0u) << message;  // user facility, error level
  EXPECT_NE(message.find("Could not daemonize LumivantaDaemon."), std::string::npos) << message;
}

TEST(LogStop, NamesTheSignal) {
  const std::string message = LoggedBy([] {
    LogStop(SIGTERM);
    return "";
  });
  if (message == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(message.rfind("<13>", 0), 0u) << message;  // user facility, notice level
  EXPECT_NE(message.find("LumivantaDaemon stops on SIGTERM."), std::string::npos) << message;
}

TEST(UseCLocale, PutsTheProcessInTheCLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::locale::global(std::locale("C.UTF-8"));
  UseCLocale();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_EQ(std::locale().name(), "C");
}

}  // namespace
}  // namespace platform
