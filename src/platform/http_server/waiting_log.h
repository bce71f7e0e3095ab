// The system log's word on connections waiting for a place: one line when they begin to wait
// under a flood, one when they are done, for each port; never a line per connection. Internal to
// the HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http_server_detail {

// The decision, apart from any clock: an episode begins with the first waiter after the waiting
// room has been empty for the quiet time, and ends once it has been empty that long since its last
// waiter left. Each call gives the lines to log.
class WaitingEpisode {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `port` names the port in the lines, e.g. "HTTP port 80".
  WaitingEpisode(std::string port, std::chrono::seconds quiet);

  // A connection begins to wait.
  std::vector<std::string> Began(TimePoint now);
  // A waiter leaves: seated, let go or gone.
  void Left(TimePoint now);
  // When the episode ends unless a connection waits before: while it lasts and no one waits.
  std::optional<TimePoint> EndsAt() const;
  // Looks whether the episode has ended by `now`.
  std::vector<std::string> Check(TimePoint now);

 private:
  std::string EndLine() const;

  std::string port_;
  std::chrono::seconds quiet_;
  bool lasting_ = false;
  std::size_t waiting_ = 0;
  // Of the episode lasting.
  std::size_t waited_ = 0;
  std::size_t most_ = 0;
  TimePoint began_;
  TimePoint empty_since_;
};

// One port's episodes as they happen, logged with syslog. Its timer, on the server's loop, is
// armed only while an episode lasts and no one waits. From any thread.
class WaitingLog : public std::enable_shared_from_this<WaitingLog> {
 public:
  static constexpr std::chrono::seconds kQuiet{60};

  WaitingLog(boost::asio::io_context& context, std::string port);

  // Counts a connection as waiting until it is reset or destroyed; keeps the log meanwhile.
  class Waiting {
   public:
    Waiting() = default;
    Waiting(Waiting&&) noexcept = default;
    Waiting& operator=(Waiting&& other) noexcept {
      Reset();
      log_ = std::move(other.log_);
      return *this;
    }
    ~Waiting() { Reset(); }
    void Reset() {
      if (const auto log = std::exchange(log_, nullptr)) log->Left();
    }

   private:
    friend class WaitingLog;
    explicit Waiting(std::shared_ptr<WaitingLog> log) : log_(std::move(log)) {}
    std::shared_ptr<WaitingLog> log_;
  };
  Waiting Wait();

 private:
  void Left();
  // Under the mutex.
  void ArmForTheEnd();
  void OnTimer();

  std::mutex mutex_;
  WaitingEpisode episode_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
};

}  // namespace platform::http_server_detail
