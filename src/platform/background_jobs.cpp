#include "platform/background_jobs.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/escaped_error.h"

namespace platform {
namespace {

// Enough for a few camera snapshots and lamp updates at once; further jobs wait in the queue.
constexpr int kWorkers = 16;

class BackgroundJobs {
 public:
  void Add(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      jobs_.push_back(std::move(job));
      if (started_ < kWorkers && jobs_.size() > static_cast<std::size_t>(idle_)) {
        try {
          std::thread([this] { Work(); }).detach();
          ++started_;
        } catch (const std::system_error&) {
          // No new thread now: the running workers take the job in turn.
        }
      }
    }
    ready_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A failed job takes nothing else down.
      try {
        job();
      } catch (...) {
        LogEscapedError(HandlerName(job));
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  int started_ = 0;
  int idle_ = 0;
};

}  // namespace

void RunInBackground(std::function<void()> job) {
  // Never destroyed: detached workers may still be inside a transfer at exit.
  static auto* jobs = new BackgroundJobs;
  jobs->Add(std::move(job));
}

}  // namespace platform
