#include "e2e/daemon_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

extern char** environ;

namespace e2e {

namespace {

using namespace std::chrono_literals;

// The environment of the test with HOME replaced and the XDG folders left out, so every folder
// of the daemon lies under `home`.
std::vector<std::string> DaemonEnvironment(const std::filesystem::path& home) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("HOME=", 0) == 0 || variable.rfind("XDG_", 0) == 0) continue;
    variables.push_back(variable);
  }
  variables.push_back("HOME=" + home.string());
  return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads each of `fds` into its text until every writer has closed it, for at most 60 seconds in
// all (the first start makes key pairs).
void ReadToEnd(const std::vector<std::pair<int, std::string*>>& fds) {
  std::vector<pollfd> open;
  for (const auto& [fd, text] : fds) open.push_back({fd, POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    if (poll(open.data(), open.size(), 100) <= 0) continue;
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].revents == 0) continue;
      char buffer[256];
      const ssize_t count = read(open[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        for (const auto& [fd, text] : fds) {
          if (fd == open[i].fd) text->append(buffer, static_cast<std::size_t>(count));
        }
      } else {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

struct ProcessStatus {
  char state = 0;  // 'Z' once it has ended and waits to be reaped
  pid_t parent = -1;
};

// A process's status from /proc; nullopt once it is gone.
std::optional<ProcessStatus> StatusOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (name) state ppid ...": the name may hold blanks, so read after its last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStatus status;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &status.state, &status.parent) != 2) {
    return std::nullopt;
  }
  return status;
}

// The processes of this PID namespace.
std::vector<pid_t> Processes() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    if (const pid_t pid = std::atoi(entry->d_name); pid > 0) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// The child of this process that no DaemonProcess has claimed yet, other than `starter`: the
// detached daemon, reparented to us.
// Daemons of live DaemonProcess objects, not yet reaped.
std::set<pid_t> claimed;

pid_t ClaimNewChild(pid_t starter) {
  pid_t found = -1;
  for (const pid_t pid : Processes()) {
    const std::optional<ProcessStatus> status = StatusOf(pid);
    if (pid != starter && !claimed.contains(pid) && status && status->parent == getpid()) {
      found = pid;
    }
  }
  if (found > 0) claimed.insert(found);
  return found;
}

}  // namespace

DaemonProcess::DaemonProcess(const std::filesystem::path& home,
                             const std::vector<std::string>& arguments,
                             std::optional<int> open_files) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("no subreaper");
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::vector<std::string> argv{LV_DAEMON_PATH};
  if (open_files) {
    // It runs the daemon in its own place, so the starter is still the daemon's.
    const std::string limit = std::to_string(*open_files);
    argv.insert(argv.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = DaemonEnvironment(home);
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> env_pointers = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t starter = -1;
  const int error = posix_spawn(&starter, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                                env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (error == 0) ReadToEnd({{out[0], &stdout_}, {err[0], &stderr_}});
  close(out[0]);
  close(err[0]);
  if (error != 0) throw std::runtime_error("cannot start the daemon");
  int status = 0;
  waitpid(starter, &status, 0);
  starter_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The middle process has ended before the starter did, so the daemon is ours by now.
  daemon_ = ClaimNewChild(starter);
}

DaemonProcess::~DaemonProcess() {
  if (daemon_ > 0 && !reaped_) {
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
  }
  claimed.erase(daemon_);
}

bool DaemonProcess::RunsAProgram() const {
  for (const pid_t pid : Processes()) {
    const std::optional<ProcessStatus> status = StatusOf(pid);
    if (status && status->parent == daemon_ && status->state != 'Z') return true;
  }
  return false;
}

void DaemonProcess::Signal(int signal) const {
  if (daemon_ > 0 && !reaped_) kill(daemon_, signal);
}

std::optional<int> DaemonProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (daemon_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(daemon_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  reaped_ = true;
  claimed.erase(daemon_);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> HttpGet(const std::string& path, int port) {
  // Until the daemon answers: a loaded machine may take long to start it.
  std::optional<std::string> body;
  testsupport::Eventually([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    if (auto answer = client.Get(path)) body = answer->body;
    return body.has_value();
  });
  return body;
}

}  // namespace e2e
