// External programs, run from an argument vector (never a shell command line).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;  // false: the program could not be started (missing, not executable)
  int exit_status = -1;  // the exit status, or 128 + signal when it was killed
  std::string output;    // standard output and standard error, interleaved
};

// Runs argv[0] (looked up on PATH) with `argv`, feeding `input` to its standard input when given,
// and waits for it. Must be called with the module lock released (platform::Unlocked) when the
// caller holds it. Never throws for a missing program: `started` is false.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::optional<std::string>& input = std::nullopt);

// A program started in the background. Its output goes to /dev/null unless `input` is given, which
// it gets on its standard input. The object does not stop the program when destroyed.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  // A program still running when the object goes is left running and reaped once it ends.
  ~BackgroundProcess();
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts the program in a process group of its own; false when it could not be started. A
  // program started earlier by this object is let go (left running, reaped once it ends).
  bool Start(const std::vector<std::string>& argv,
             const std::optional<std::string>& input = std::nullopt);
  bool IsRunning();
  pid_t Pid() const { return pid_; }
  // Sends SIGTERM to the program's process group and reaps the program; SIGKILL follows when it
  // has not ended within two seconds.
  void Stop();

 private:
  void LetGo();
  pid_t pid_ = -1;
  bool unreaped_ = false;  // started and not yet waited for, so pid_ is still ours
};

// True when `program` is found on PATH (or is an executable path).
bool ProgramExists(const std::string& program);

}  // namespace platform
