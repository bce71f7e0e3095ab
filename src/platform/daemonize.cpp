#include "platform/daemonize.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <locale>

namespace platform {
namespace {

std::nullopt_t Failed() {
  syslog(LOG_ERR, "%s", "Could not daemonize LumivantaDaemon.");
  return std::nullopt;
}

bool OnDevNull(std::initializer_list<int> targets) {
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return false;
  bool ok = true;
  for (int target : targets) {
    if (fd != target && ::dup2(fd, target) < 0) ok = false;
  }
  if (fd > STDERR_FILENO) ::close(fd);
  return ok;
}

// The starter's part: ends with the status the daemon reports, or fails when the daemon ended
// without reporting one.
[[noreturn]] void EndAsTheDaemonsStartEnds(int report) {
  unsigned char status = 0;
  ssize_t got = 0;
  do {
    got = ::read(report, &status, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) ::_exit(status);
  static constexpr std::string_view kDied = "LumivantaDaemon ended during its start.\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kDied.data(), kDied.size());
  ::_exit(1);
}

}  // namespace

void Starter::End(int status) {
  if (!report_.Valid()) return;
  // The starter may hand its standard error to a reader that waits for it to close.
  std::cerr.flush();
  std::fflush(stderr);
  OnDevNull({STDERR_FILENO});
  const auto byte = static_cast<unsigned char>(status);
  while (::write(report_.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  report_.Reset();
}

std::optional<Starter> Daemonize() {
  // Whatever was printed before (the first-start password) is written once, not once per fork.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  // Close-on-exec, so no program the daemon runs keeps the starter waiting.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Failed();
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  const pid_t first = ::fork();
  if (first < 0) return Failed();
  if (first > 0) {
    report_write.Reset();
    // The starter waits for the middle process, so a failed setsid or second fork is reported
    // here and not lost in a process that already said success.
    int status = 0;
    while (::waitpid(first, &status, 0) < 0) {
      if (errno != EINTR) return Failed();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) EndAsTheDaemonsStartEnds(report_read.Get());
    return Failed();
  }
  report_read.Reset();
  if (::setsid() < 0) ::_exit(1);
  const pid_t second = ::fork();
  if (second < 0) ::_exit(1);
  if (second > 0) ::_exit(0);
  // Detached already: a failure here is logged, and the starter still learns how the start went.
  if (::chdir("/") != 0 || !OnDevNull({STDIN_FILENO, STDOUT_FILENO})) Failed();
  return Starter(std::move(report_write));
}

void LogStartError(std::string_view reason) {
  const int length = static_cast<int>(reason.size());
  syslog(LOG_ERR, "%.*s", length, reason.data());
  std::fprintf(stderr, "%.*s\n", length, reason.data());
  std::fflush(stderr);
}

void LogStart(std::string_view version) {
  syslog(LOG_NOTICE, "LumivantaDaemon %.*s started.", static_cast<int>(version.size()),
         version.data());
}

void LogStop(int signal) {
  const char* name = ::sigabbrev_np(signal);
  syslog(LOG_NOTICE, "LumivantaDaemon stops on SIG%s.", name ? name : "?");
}

void UseCLocale() {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
}

void TuneAllocator() {
  mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: left to itself the allocator raises the first after each large block freed,
  // and the next flood of bodies then stays in the pools. Blocks of a page or a store's text
  // (a few MB) stay below it, since mapping each anew costs more than writing it; and the pool
  // is not given back at every free, which made each such block fault its pages in again.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace platform
