#include "platform/daemonize.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <locale>

namespace platform {
namespace {

bool Failed() {
  syslog(LOG_ERR, "%s", "Could not daemonize LumivantaDaemon.");
  return false;
}

bool OnDevNull() {
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return false;
  bool ok = true;
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    if (fd != target && ::dup2(fd, target) < 0) ok = false;
  }
  if (fd > STDERR_FILENO) ::close(fd);
  return ok;
}

}  // namespace

bool Daemonize() {
  // Whatever was printed before (the first-start password) is written once, not once per fork.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  const pid_t first = ::fork();
  if (first < 0) return Failed();
  if (first > 0) {
    // The starter waits for the middle process, so a failed setsid or second fork is reported
    // here and not lost in a process that already said success.
    int status = 0;
    while (::waitpid(first, &status, 0) < 0) {
      if (errno != EINTR) return Failed();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ::_exit(0);
    return Failed();
  }
  if (::setsid() < 0) ::_exit(1);
  const pid_t second = ::fork();
  if (second < 0) ::_exit(1);
  if (second > 0) ::_exit(0);
  if (::chdir("/") != 0 || !OnDevNull()) return Failed();
  return true;
}

void UseCLocale() {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
}

void LimitAllocatorArenas() {
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace platform
