#include "platform/event_loop.h"

#include <boost/asio/post.hpp>

#include "platform/escaped_error.h"
#include "platform/module_lock.h"

namespace platform {

EventLoop::EventLoop(int threads) : thread_count_(threads) {}

EventLoop::~EventLoop() {
  Stop();
}

void EventLoop::Start() {
  if (!threads_.empty()) return;
  context_->restart();
  work_ =
      std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          context_->get_executor());
  for (int i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { Run(); });
}

void EventLoop::Run() {
  // A completion handler's error leaves run(), which takes up the remaining work when called
  // again: only that handler's step is lost.
  for (;;) {
    try {
      context_->run();
      return;
    } catch (...) {
      LogEscapedError("A handler on the event loop");
    }
  }
}

void EventLoop::Stop() {
  work_.reset();
  context_->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

namespace {

void PostTo(boost::asio::io_context& context, std::function<void()> action) {
  boost::asio::post(context, [action = std::move(action)] { RunHandler(action); });
}

}  // namespace

void EventLoop::Post(std::function<void()> action) {
  PostTo(*context_, std::move(action));
}

void EventLoop::Poster::Post(std::function<void()> action) const {
  PostTo(*context_, std::move(action));
}

void RunHandler(const std::function<void()>& action) noexcept {
  // A handler's error abandons its step; the daemon runs on.
  try {
    ModuleLock lock;
    action();
  } catch (...) {
    LogEscapedError(HandlerName(action));
  }
}

}  // namespace platform
