#include "alarm/module_thread.h"

#include <system_error>

#include "platform/event_loop.h"
#include "platform/module_lock.h"

namespace LumivantaModule {

ModuleThread::~ModuleThread() {
  if (!thread_.joinable()) return;
  // A run in progress needs the module lock to end.
  platform::ModuleUnlock unlock;
  thread_.join();
}

bool ModuleThread::Run() {
  if (running_.exchange(true)) return false;
  // The last run has ended; its thread is done with everything but returning.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] {
      platform::RunHandler(body_);
      running_ = false;
    });
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

}  // namespace LumivantaModule
