// Held event answers: a handler that must wait for a peer (a fetch, a unit, a worker, a delay)
// holds the answer to its browser event instead of a thread, and continues on the module loop
// when the peer has answered.
//
//   void UpdateView::CheckBtn_Action() {
//     auto hold = ui::HoldAnswer(std::chrono::seconds(7));
//     platform::HttpFetchAsync(*LumivantaModule::Module().Loop, request,
//                              [hold, life = Life()](platform::HttpFetchResult result) {
//                                hold->Continue([&] {
//                                  if (life.expired()) return;  // the view has closed meanwhile
//                                  StatusLabel.SetText(...);
//                                  ui::MsgBox("...");
//                                });
//                              });  // the last reference dropped: the answer goes out
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/transport.h"

namespace ui {

class HeldPost;

// The held answer of one browser event (see HoldAnswer). Shared: the continuation that ends the
// wait keeps it alive; dropping the last reference releases it.
class AnswerHold {
 public:
  AnswerHold(std::weak_ptr<HeldPost> post, unsigned phase)
      : post_(std::move(post)), phase_(phase) {}
  // Releases the hold; takes the module lock when this thread does not hold it.
  ~AnswerHold();
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;

  // Runs `step` as a part of the held event, with its session current (ui::MsgBox, commands and
  // widget changes go out with the held answer). Call under the module lock, e.g. from a
  // continuation on the module loop. False, and `step` not run, once the session has ended or the
  // hold has been released (its limit passed).
  bool Continue(const std::function<void()>& step);
  // Sends the answer with every change made so far; later calls do nothing. Under the module lock.
  void Release();

 private:
  std::weak_ptr<HeldPost> post_;
  unsigned phase_;
  bool released_ = false;
};

// Inside an event handler: the answer to this event is held until the returned hold is released or
// `limit` has passed (then it goes out with what was changed so far, and a later Continue does
// nothing). The handler returns at once; no thread waits; the module lock is free meanwhile. The
// browser sends its next event only after this answer (it numbers its posts), so a session's events
// stay in order. Outside an event (a timer or socket handler): nullptr. Inside a Continue step it
// holds the same answer longer (a second wait after the first).
std::shared_ptr<AnswerHold> HoldAnswer(std::chrono::milliseconds limit);

// The server's side of a held answer: SessionHost::Handle sets HttpResponse::held instead of an
// answer, and the server sends what Take() gives once it is there. Safe from any thread.
class PendingAnswer {
 public:
  using Clock = std::chrono::steady_clock;

  PendingAnswer(std::shared_ptr<HeldPost> post, HttpRequest request);

  // When the server should look again at the latest (the limit of the current wait).
  Clock::time_point Deadline() const;
  // Ends the current wait when its limit has passed (the answer then goes out with what it has).
  // Takes the module lock; call it when Deadline() has come.
  void LimitReached();
  // The answer once it is ready, else nullopt.
  std::optional<HttpResponse> Take();
  // Runs `look` whenever the answer became ready or Deadline() moved (at once when the answer
  // is ready already); replaces an earlier one.
  void OnChange(std::function<void()> look);
  // Blocks until the answer is ready, ending waits whose limit passes; gives the module lock up
  // meanwhile when this thread holds it. For blocking servers and tests, never on the module loop.
  HttpResponse Await();

  // The post's side.
  void Complete(HttpResponse answer);
  void Changed();

 private:
  std::shared_ptr<HeldPost> post_;
  HttpRequest request_;  // its headers: how the answer may be encoded
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  unsigned changes_ = 0;
  std::optional<HttpResponse> answer_;
  std::function<void()> look_;
};

}  // namespace ui
