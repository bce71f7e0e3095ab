// The daemon loop: an boost::asio::io_context run by a small pool of threads. Timers and sockets
// fire here; every action runs under the module lock. An error escaping any handler run here is
// logged and ends that handler only: the loop runs on.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

class EventLoop {
 public:
  explicit EventLoop(int threads = 4);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& Context() { return *context_; }

  // Starts the pool; the loop runs until Stop() or destruction.
  void Start();
  void Stop();

  // Runs `action` on the loop under the module lock; an error it raises is logged.
  void Post(std::function<void()> action);

  // Posts to a loop from work that may outlive it, such as a transfer still running when the
  // daemon shuts down: the loop's queue is shared, so a post after the loop's end is dropped
  // (never run) instead of touching a loop that is gone.
  class Poster {
   public:
    void Post(std::function<void()> action) const;

   private:
    friend class EventLoop;
    explicit Poster(std::shared_ptr<boost::asio::io_context> context)
        : context_(std::move(context)) {}
    std::shared_ptr<boost::asio::io_context> context_;
  };
  Poster MakePoster() const { return Poster(context_); }

 private:
  void Run();

  int thread_count_;
  std::shared_ptr<boost::asio::io_context> context_ = std::make_shared<boost::asio::io_context>();
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Runs `action` under the module lock and logs any error it raises: the common body of every
// handler that the loop, a socket or a thread calls.
void RunHandler(const std::function<void()>& action) noexcept;

}  // namespace platform
