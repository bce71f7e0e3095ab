// The host's side of one browser post: its events run one after another; an event that holds its
// answer (HoldAnswer) stops the run until every hold of it is released or its limit has passed,
// then the rest run. The answer goes out, and is stored for a repeat of the post, once all have.
// Everything here runs under the module lock unless said otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/answer_hold.h"
#include "ui/session.h"

namespace ui {

class SessionHost;

class HeldPost : public std::enable_shared_from_this<HeldPost> {
 public:
  using Clock = std::chrono::steady_clock;

  HeldPost(SessionHost& host, const std::shared_ptr<Session>& session, std::uint64_t seq,
           std::vector<BrowserEvent> events, std::map<std::string, std::string> values,
           const std::vector<UploadedPart>* files);

  // Runs the events (the session's event order held): the answer, or a held one (`held` set)
  // when an event holds it.
  HttpResponse Start(const HttpRequest& request);
  // A repeat of the same post while it is held: it gets the same answer.
  HttpResponse Attach(const HttpRequest& request);
  std::uint64_t Seq() const { return seq_; }

  // The session has ended: the answer goes out at once, as ended.
  void Finish();

  // For AnswerHold and HoldAnswer.
  std::shared_ptr<AnswerHold> Claim(std::chrono::milliseconds limit);
  void Drop(unsigned phase);
  bool Continue(unsigned phase, const std::function<void()>& step);
  // Without the module lock too.
  void LimitReached();
  Clock::time_point Deadline() const {
    return Clock::time_point(Clock::duration(deadline_.load()));
  }
  // The post whose event or continuation runs on this thread, or nullptr.
  static HeldPost* Current();

 private:
  // Runs events until one holds or none is left.
  void RunEvents(Session& session);
  // Ends the current wait: the rest of the events run, and the answer goes out when none holds.
  void EndWait();
  bool Holding() const { return open_claims_ > 0; }

  SessionHost& host_;
  std::weak_ptr<Session> session_;
  std::uint64_t seq_;
  std::vector<BrowserEvent> events_;
  std::map<std::string, std::string> values_;  // carried by the first event
  const std::vector<UploadedPart>* files_;     // the request's uploads, or kept_files_ once held
  std::vector<UploadedPart> kept_files_;
  std::size_t next_ = 0;
  unsigned phase_ = 0;  // one wait of the post; a hold of an earlier one is stale
  int open_claims_ = 0;
  bool running_ = false;  // a handler or a continuation step runs
  bool done_ = false;
  std::atomic<Clock::rep> deadline_{0};
  std::vector<std::weak_ptr<PendingAnswer>> pending_;
};

}  // namespace ui
