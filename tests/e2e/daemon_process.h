// The real daemon executable run as a process of the test, with HOME in a temporary folder.
//
// The daemon detaches: its starter ends once the daemon serves or has failed, and the daemon itself
// is a grandchild. The test process is made a child subreaper, so the detached daemon becomes its
// child and its exit status can be waited for. Run only inside tests/support/netns-run (lv_tests
// does).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr int kPort = 18080;
inline constexpr int kSecurePort = 18443;

class DaemonProcess {
 public:
  // Starts the daemon with `arguments` and HOME = `home` (no XDG folders set) and waits until the
  // starter has ended. Stdout() then holds what the daemon printed before it detached, Stderr()
  // what it wrote there during its start. With `open_files`, the daemon starts under that limit of
  // open files, soft and hard, as a service set up with a low one would.
  DaemonProcess(const std::filesystem::path& home, const std::vector<std::string>& arguments,
                std::optional<int> open_files = std::nullopt);
  // Kills a daemon still running.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  int StarterStatus() const { return starter_status_; }
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }
  // The detached daemon; -1 when none was found.
  pid_t Pid() const { return daemon_; }

  // Whether a program the daemon started has not yet ended. Seen from the moment it is started,
  // which its command line is not.
  bool RunsAProgram() const;

  // Sends `signal` to the daemon.
  void Signal(int signal) const;
  // The daemon's exit status (128 + signal when killed), or nullopt when it is still running
  // after `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);

 private:
  pid_t daemon_ = -1;
  int starter_status_ = -1;
  std::string stdout_;
  std::string stderr_;
  bool reaped_ = false;
};

// The body of GET `path` from the daemon's HTTP port, retried for up to 5 seconds; nullopt
// when no answer came.
std::optional<std::string> HttpGet(const std::string& path, int port = kPort);

}  // namespace e2e
