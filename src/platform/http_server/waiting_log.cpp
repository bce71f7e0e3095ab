#include "platform/http_server/waiting_log.h"

#include <syslog.h>

#include <algorithm>
#include <utility>

namespace platform::http_server_detail {
namespace {

void Log(const std::vector<std::string>& lines) {
  for (const auto& line : lines) syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

WaitingEpisode::WaitingEpisode(std::string port, std::chrono::seconds quiet)
    : port_(std::move(port)), quiet_(quiet) {}

std::vector<std::string> WaitingEpisode::Began(TimePoint now) {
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
  ++waiting_;
  ++waited_;
  most_ = std::max(most_, waiting_);
  return lines;
}

void WaitingEpisode::Left(TimePoint now) {
  if (waiting_ == 0) return;
  if (--waiting_ == 0) empty_since_ = now;
}

std::optional<WaitingEpisode::TimePoint> WaitingEpisode::EndsAt() const {
  if (!lasting_ || waiting_ > 0) return std::nullopt;
  return empty_since_ + quiet_;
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

WaitingLog::WaitingLog(boost::asio::io_context& context, std::string port)
    : episode_(std::move(port), kQuiet), timer_(context) {}

WaitingLog::Waiting WaitingLog::Wait() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    lines = episode_.Began(std::chrono::steady_clock::now());
  }
  Log(lines);
  return Waiting(shared_from_this());
}

void WaitingLog::Left() {
  const std::lock_guard lock(mutex_);
  episode_.Left(std::chrono::steady_clock::now());
  if (!armed_) ArmForTheEnd();
}

void WaitingLog::ArmForTheEnd() {
  const auto ends = episode_.EndsAt();
  if (!ends) return;
  armed_ = true;
  timer_.expires_at(*ends);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (const auto log = weak.lock()) log->OnTimer();
  });
}

void WaitingLog::OnTimer() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mutex_);
    armed_ = false;
    lines = episode_.Check(std::chrono::steady_clock::now());
    // Someone waited and left meanwhile: its end is later. Someone waits: armed when it leaves.
    ArmForTheEnd();
  }
  Log(lines);
}

}  // namespace platform::http_server_detail
