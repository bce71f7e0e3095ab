#include "platform/daemonize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <locale>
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
    if (!Daemonize()) ::_exit(3);
    std::ostringstream facts;
    char cwd[4096] = {};
    facts << ::getpid() << " " << ::getsid(0) << " " << (::getcwd(cwd, sizeof cwd) ? cwd : "?")
          << " " << FdTarget(0) << " " << FdTarget(1) << " " << FdTarget(2) << " " << std::oct
          << ::umask(0);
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
  std::string cwd, in, out, err, mask;
  facts >> pid >> session >> cwd >> in >> out >> err >> mask;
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

// The failure goes to the system log; a private /dev with a log socket of its own receives it.
TEST(Daemonize, FailureIsLoggedAndReturnsFalse) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    auto finish = [&](const std::string& message) {
      ::write(report[1], message.data(), message.size());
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
    rlimit no_processes{0, 0};
    ::setrlimit(RLIMIT_NPROC, &no_processes);
    if (Daemonize()) finish("returned true");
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
  if (message == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(message.rfind("<11>", 0), 0u) << message;  // user facility, error level
  EXPECT_NE(message.find("Could not daemonize LumivantaDaemon."), std::string::npos) << message;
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
