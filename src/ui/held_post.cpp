/*
 * Runs the events of one browser post in order and pauses whenever a handler leaves a claim on the
 * answer open. Start returns the answer directly if nothing holds, otherwise a pending one; the
 * run resumes through Drop, Continue or LimitReached, which lead to EndWait and from there to the
 * next events or to Finish. The phase number ties each claim to its wait, and the running flag
 * leaves resuming to the outermost call while a handler is on the stack.
 */
#include "ui/held_post.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/module_lock.h"
#include "ui/session_host.h"

namespace ui {

namespace {
thread_local HeldPost* current_post = nullptr;

// Restores the previous post rather than nullptr, so Current() is right again after a nested run.
class CurrentPost {
 public:
  explicit CurrentPost(HeldPost* post) : previous_(current_post) { current_post = post; }
  ~CurrentPost() { current_post = previous_; }
  CurrentPost(const CurrentPost&) = delete;
  CurrentPost& operator=(const CurrentPost&) = delete;

 private:
  HeldPost* previous_;
};

// Marks a handler or a continuation step running; a Continue inside a handler nests.
class Running {
 public:
  explicit Running(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~Running() { flag_ = was_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  bool& flag_;
  bool was_;
};
}  // namespace

HeldPost* HeldPost::Current() {
  return current_post;
}

HeldPost::HeldPost(SessionHost& host, const std::shared_ptr<Session>& session, std::uint64_t seq,
                   std::vector<BrowserEvent> events, std::map<std::string, std::string> values,
                   const std::vector<UploadedPart>* files)
    : host_(host),
      session_(session),
      seq_(seq),
      events_(std::move(events)),
      values_(std::move(values)),
      files_(files) {
  if (events_.empty()) events_.emplace_back();  // the carried values alone
}

HttpResponse HeldPost::Start(const HttpRequest& request) {
  const auto session = session_.lock();
  if (session) RunEvents(*session);
  // Nothing is pending and the session does not refer to this post yet, so marking it done is
  // enough and Finish is not needed.
  if (!Holding() || !session || session->Ended()) {
    done_ = true;
    return host_.AnswerOf(session, seq_);
  }
  // The request's uploads are gone once its handler returns: the rest of the run keeps a copy.
  if (files_ && next_ < events_.size()) {
    kept_files_ = *files_;
    files_ = &kept_files_;
  }
  session->held_ = shared_from_this();
  return Attach(request);
}

HttpResponse HeldPost::Attach(const HttpRequest& request) {
  HttpRequest headers;
  headers.headers = request.headers;
  auto pending = std::make_shared<PendingAnswer>(shared_from_this(), std::move(headers));
  pending_.push_back(pending);
  HttpResponse response;
  response.held = std::move(pending);
  return response;
}

void HeldPost::RunEvents(Session& session) {
  while (next_ < events_.size() && !session.Ended() && !Holding()) {
    BrowserEvent& event = events_[next_];
    event.files = files_;
    // The index moves on before the handler runs, so a resumed run starts at the following event.
    const bool first = next_++ == 0;
    CurrentPost current(this);
    Running running(running_);
    session.HandleEvent(first ? values_ : std::map<std::string, std::string>{}, event);
  }
  // LimitReached does nothing while a handler runs, so an expiry in that time has to be handled
  // here.
  if (Holding() && Clock::now() >= Deadline()) {  // its limit passed while the handler ran
    ++phase_;
    open_claims_ = 0;
    RunEvents(session);
  }
}

std::shared_ptr<AnswerHold> HeldPost::Claim(std::chrono::milliseconds limit) {
  if (done_) return nullptr;
  ++open_claims_;
  const Clock::rep until =
      (Clock::now() + std::max(limit, std::chrono::milliseconds(0))).time_since_epoch().count();
  const Clock::rep was = deadline_.load();
  // The first claim sets the deadline, later ones can only extend it: a 2 s claim followed 1 s
  // later by a 5 s claim ends 6 s after the first.
  if (open_claims_ == 1 || until > was) {
    deadline_ = until;
    for (const auto& weak : pending_)
      if (auto pending = weak.lock()) pending->Changed();
  }
  return std::make_shared<AnswerHold>(weak_from_this(), phase_);
}

void HeldPost::Drop(unsigned phase) {
  if (done_ || phase != phase_ || open_claims_ == 0) return;
  // While a handler or step runs, RunEvents or Continue sees the zero count once it returns.
  if (--open_claims_ == 0 && !running_) EndWait();
}

bool HeldPost::Continue(unsigned phase, const std::function<void()>& step) {
  if (done_ || phase != phase_) return false;
  const auto keep = shared_from_this();
  const auto session = session_.lock();
  if (!session || session->Ended()) {
    Finish();
    return false;
  }
  {
    CurrentPost current(this);
    Running running(running_);
    Session::Scope scope(session.get());
    try {
      step();
    } catch (...) {
      session->RaiseUnhandled(std::current_exception());
    }
    session->EndIfFailed();
  }
  if (running_) return true;  // inside the event's own handler: the run goes on from there
  if (session->Ended())
    Finish();
  else if (!Holding())
    EndWait();
  return true;
}

void HeldPost::LimitReached() {
  std::optional<platform::ModuleLock> lock;
  if (!platform::ModuleLock::HeldByThisThread()) lock.emplace();
  // A handler that gives the lock up while it runs (an old-style wait) ends the wait itself.
  if (done_ || running_ || Clock::now() < Deadline()) return;
  const auto keep = shared_from_this();
  EndWait();
}

void HeldPost::EndWait() {
  const auto keep = shared_from_this();
  // With two claims open in phase 0, the limit moves to phase 1 and zero claims; a late Drop(0)
  // then cannot lower the count of claims made by the next events.
  ++phase_;
  open_claims_ = 0;
  const auto session = session_.lock();
  if (session) RunEvents(*session);
  if (!Holding() || !session || session->Ended()) Finish();
}

void HeldPost::Finish() {
  if (done_) return;
  // Set before the answer is built, so a nested Finish returns at once and Claim gives nullptr.
  done_ = true;
  const auto keep = shared_from_this();
  auto session = session_.lock();
  if (session && session->held_ == keep) session->held_.reset();
  const HttpResponse answer = host_.AnswerOf(session, seq_);
  // One answer serves the first request and its repeats; entries already destroyed are skipped.
  for (const auto& weak : pending_)
    if (auto pending = weak.lock()) pending->Complete(answer);
  pending_.clear();
}

}  // namespace ui
