// A small, bounded pool of threads for blocking work (network transfers) that must not hold a
// loop thread. Jobs run without the module lock; they report back through EventLoop::Post.
#pragma once

#include <functional>

namespace platform {

// Queues `job` for one of a fixed number of worker threads. The workers live as long as the
// process; a job's error is logged. A job reports to a loop through an EventLoop::Poster, since
// it may outlive the loop.
void RunInBackground(std::function<void()> job);

}  // namespace platform
