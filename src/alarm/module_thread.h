// A thread of the module started on demand, one run at a time. A run holds the module lock
// except inside its waits, and no error escapes it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace LumivantaModule {

class ModuleThread {
 public:
  explicit ModuleThread(std::function<void()> body) : body_(std::move(body)) {}
  // Waits for a run in progress, with the module lock released meanwhile when the caller holds
  // it.
  ~ModuleThread();
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

  // Starts a run; false, starting nothing, while one is in progress or when no thread can be
  // made.
  bool Run();
  bool IsRunning() const { return running_; }

 private:
  std::function<void()> body_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace LumivantaModule
