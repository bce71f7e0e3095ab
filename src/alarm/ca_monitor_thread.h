// The camera on-line monitor: probes every camera with a snapshot address and mails the
// sabotage address whenever the number of off-line cameras changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alarm/alarm_properties.h"
#include "alarm/module_thread.h"
#include "core/lumivanta_module.h"

namespace LumivantaModule {

class CaMonitorThread {
 public:
  static constexpr const char* kSubject = "Lumivanta Sabotage Notification!";
  static constexpr const char* kProbePath = "/gimmiea4O4";
  static constexpr std::int64_t kChecks = 30;

  // Every argument must outlive the monitor. Call every member under the module lock, but
  // IsRunning.
  CaMonitorThread(State& state, AlarmProperties& properties, AlarmServices services);
  // A check in progress ends where it stands; a mail being sent is waited for.
  ~CaMonitorThread();
  CaMonitorThread(const CaMonitorThread&) = delete;
  CaMonitorThread& operator=(const CaMonitorThread&) = delete;

  // Checks left in the sending wait.
  std::int64_t mailcounter = 0;
  // How long a camera has to answer its probe.
  std::chrono::milliseconds probe_time_limit{4000};

  // Starts a check and returns at once: the cameras are probed one after another on background
  // workers, each answer handled on the module's loop (State::Loop), and the mail, when one is
  // due, goes out on a thread of its own. False, starting nothing, while one is in progress or
  // when the module has no loop.
  bool Run();
  bool IsRunning() const { return checking_ || mailer_.IsRunning(); }

 private:
  // Probes the cameras from the `index`th on, or reports when none is left.
  void ProbeFrom(std::size_t index, std::vector<std::string> offline);
  // Sends the probe of the first camera from the `index`th on that has a snapshot address, its
  // answer handled by ProbeFrom; false when there is none.
  bool ProbeNext(std::size_t index, std::vector<std::string>& offline);
  void Report(const std::vector<std::string>& offline);
  void Mail();

  State& state_;
  AlarmProperties& properties_;
  AlarmServices services_;
  std::atomic<bool> checking_{false};
  // Cleared when the monitor goes: an answer that comes later touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string mail_body_;
  ModuleThread mailer_{[this] { Mail(); }};
};

}  // namespace LumivantaModule
