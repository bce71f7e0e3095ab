#include "platform/http_server/waiting_log.h"

#include <boost/asio/steady_timer.hpp>

#include <syslog.h>

#include <algorithm>
#include <utility>

namespace platform::http_server_detail {

WaitingEpisode::WaitingEpisode(std::string port) : port_(std::move(port)) {}

std::vector<std::string> WaitingEpisode::Began(TimePoint now, std::size_t room) {
  // The last episode may have ended before its check came.
  std::vector<std::string> lines = Check(now);
  if (!lasting_) {
    lasting_ = true;
    began_ = now;
    waited_ = 0;
    most_ = 0;
    lines.push_back("LumivantaDaemon: connections to " + port_ +
                    " wait for a place: more come than it serves at once");
  }
  ++waited_;
  // It was in the room itself, however soon it left.
  most_ = std::max<std::size_t>(most_, 1);
  Saw(now, room);
  return lines;
}

void WaitingEpisode::Left(TimePoint now, std::size_t room) {
  if (lasting_) Saw(now, room);
}

void WaitingEpisode::Saw(TimePoint now, std::size_t room) {
  waiting_ = room;
  most_ = std::max(most_, room);
  // Each call comes as a waiter begins or leaves: a room found empty is empty since about now.
  if (room == 0) empty_since_ = now;
}

std::optional<WaitingEpisode::TimePoint> WaitingEpisode::EndsAt() const {
  if (!lasting_ || waiting_ > 0) return std::nullopt;
  return empty_since_ + kQuiet;
}

std::vector<std::string> WaitingEpisode::Check(TimePoint now) {
  const auto ends = EndsAt();
  if (!ends || now < *ends) return {};
  lasting_ = false;
  return {EndLine()};
}

std::string WaitingEpisode::EndLine() const {
  const auto lasted = std::chrono::ceil<std::chrono::seconds>(empty_since_ - began_);
  return "LumivantaDaemon: connections to " + port_ +
         " no longer wait for a place: " + std::to_string(waited_) + " waited in " +
         std::to_string(lasted.count()) + " s, at most " + std::to_string(most_) + " at once";
}

WaitingLog::Surroundings WaitingLog::OnLoop(boost::asio::io_context& context) {
  return {
      .now = [] { return std::chrono::steady_clock::now(); },
      .wake_at =
          [&context](TimePoint when, std::function<void()> wake) {
            auto timer = std::make_shared<boost::asio::steady_timer>(context, when);
            // The timer is kept by its own wait until it has run.
            timer->async_wait([timer, wake = std::move(wake)](const boost::system::error_code& ec) {
              if (!ec) wake();
            });
          },
      .log = [](const std::string& line) { syslog(LOG_NOTICE, "%s", line.c_str()); },
  };
}

WaitingLog::WaitingLog(std::string port, std::function<std::size_t()> room,
                       Surroundings surroundings)
    : room_(std::move(room)), surroundings_(std::move(surroundings)), episode_(std::move(port)) {}

WaitingLog::Waiting WaitingLog::Wait() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    lines = episode_.Began(surroundings_.now(), room_());
    if (!armed_) ArmForTheEnd();
  }
  Log(lines);
  return Waiting(shared_from_this());
}

void WaitingLog::Left() {
  const std::lock_guard lock(mutex_);
  episode_.Left(surroundings_.now(), room_());
  if (!armed_) ArmForTheEnd();
}

void WaitingLog::ArmForTheEnd() {
  const auto ends = episode_.EndsAt();
  if (!ends) return;
  armed_ = true;
  surroundings_.wake_at(*ends, [weak = weak_from_this()] {
    if (const auto log = weak.lock()) log->OnWake();
  });
}

void WaitingLog::OnWake() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    armed_ = false;
    lines = episode_.Check(surroundings_.now());
    // A waiter that came and left meanwhile has moved the end later; one still waiting arms it as
    // it leaves.
    ArmForTheEnd();
  }
  Log(lines);
}

void WaitingLog::Log(const std::vector<std::string>& lines) const {
  for (const auto& line : lines) surroundings_.log(line);
}

}  // namespace platform::http_server_detail
