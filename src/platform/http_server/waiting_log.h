// The system log's word on connections waiting for a place: one line when they begin to wait
// under a flood, one when they are done, for each port; never a line per connection. Internal to
// the HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http_server_detail {

// The decision, apart from any clock: an episode begins with the first waiter after the waiting
// room has been empty for a quiet minute, and ends once it has been empty that long since its last
// waiter left. Each call gives the lines to log.
//
// How many wait is the waiting room's own count, given with each call: a connection hears of its
// wait's end only after the room has let it go (a newcomer may take its waiting place at once), so
// a count of the connections' own would outlive the room and say more waited at once than it holds.
class WaitingEpisode {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A flood that pauses for less is one episode: two lines, not two every pause.
  static constexpr std::chrono::seconds kQuiet{60};

  // `port` names the port in the lines, e.g. "HTTP port 80".
  explicit WaitingEpisode(std::string port);

  // A connection has begun to wait; `room` is how many the port's waiting room holds now, which
  // may no longer be it.
  std::vector<std::string> Began(TimePoint now, std::size_t room);
  // A waiter has left (seated, let go or gone); `room` as for Began.
  void Left(TimePoint now, std::size_t room);
  // When the episode ends unless a connection waits before: while it lasts and no one waits.
  std::optional<TimePoint> EndsAt() const;
  // Looks whether the episode has ended by `now`.
  std::vector<std::string> Check(TimePoint now);

 private:
  void Saw(TimePoint now, std::size_t room);
  std::string EndLine() const;

  std::string port_;
  bool lasting_ = false;
  std::size_t waiting_ = 0;
  // Of the episode lasting.
  std::size_t waited_ = 0;
  std::size_t most_ = 0;
  TimePoint began_;
  TimePoint empty_since_;
};

// One port's episodes as they happen. From any thread.
class WaitingLog : public std::enable_shared_from_this<WaitingLog> {
 public:
  using TimePoint = WaitingEpisode::TimePoint;

  // Where its time comes from and its lines go: the steady clock, a timer on the server's loop and
  // syslog (OnLoop), or a test's.
  struct Surroundings {
    std::function<TimePoint()> now;
    // Calls `wake` once `when` has come, on any thread but never within this call (it is made
    // under the log's lock).
    std::function<void(TimePoint when, std::function<void()> wake)> wake_at;
    std::function<void(const std::string& line)> log;
  };
  static Surroundings OnLoop(boost::asio::io_context& context);

  // `room` counts the port's waiting room (ConnectionRegistry::Waiting()); it is called under the
  // log's lock, so it must not come back to the log.
  WaitingLog(std::string port, std::function<std::size_t()> room, Surroundings surroundings);

  // Marks a connection as waiting until it is reset or destroyed, when the log looks at the room
  // again; keeps the log meanwhile.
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
  // Under the mutex: wakes the log at the episode's end, while it lasts and no one waits.
  void ArmForTheEnd();
  void OnWake();
  void Log(const std::vector<std::string>& lines) const;

  const std::function<std::size_t()> room_;
  const Surroundings surroundings_;
  std::mutex mutex_;
  WaitingEpisode episode_;
  bool armed_ = false;
};

}  // namespace platform::http_server_detail
