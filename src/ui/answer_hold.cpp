/*
 * Lets an event's answer wait without blocking its handler. AnswerHold is the handler's side and
 * reaches the post through a weak pointer, so it never keeps the post alive; PendingAnswer is the
 * server's side, where the finished answer is stored under a mutex and taken once.
 */
#include "ui/answer_hold.h"

#include <optional>
#include <utility>

#include "platform/module_lock.h"
#include "ui/answer_compression.h"
#include "ui/held_post.h"

namespace ui {

AnswerHold::~AnswerHold() {
  if (released_ || post_.expired()) return;
  std::optional<platform::ModuleLock> lock;
  // Locks only when needed; the lock is declared outside the if so that it lasts through Release.
  if (!platform::ModuleLock::HeldByThisThread()) lock.emplace();
  Release();
}

bool AnswerHold::Continue(const std::function<void()>& step) {
  const auto post = post_.lock();
  return post && !released_ && post->Continue(phase_, step);
}

void AnswerHold::Release() {
  if (released_) return;
  released_ = true;
  if (const auto post = post_.lock()) post->Drop(phase_);
}

std::shared_ptr<AnswerHold> HoldAnswer(std::chrono::milliseconds limit) {
  HeldPost* post = HeldPost::Current();
  return post ? post->Claim(limit) : nullptr;
}

PendingAnswer::PendingAnswer(std::shared_ptr<HeldPost> post, HttpRequest request)
    : post_(std::move(post)), request_(std::move(request)) {}

PendingAnswer::Clock::time_point PendingAnswer::Deadline() const {
  return post_->Deadline();
}

void PendingAnswer::LimitReached() {
  post_->LimitReached();
}

std::optional<HttpResponse> PendingAnswer::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(answer_, std::nullopt);
}

void PendingAnswer::OnChange(std::function<void()> look) {
  std::unique_lock lock(mutex_);
  look_ = std::move(look);
  if (!answer_) return;
  // Called from a copy after unlocking, since the callback may call Take, which locks the same
  // mutex.
  const auto now = look_;
  lock.unlock();
  now();
}

HttpResponse PendingAnswer::Await() {
  std::optional<platform::ModuleUnlock> unlock;
  // Frees the module lock so that continuations can run and finish the answer.
  if (platform::ModuleLock::HeldByThisThread()) unlock.emplace();
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      const unsigned seen = changes_;
      // A change also ends the wait, so the next round reads the moved deadline.
      changed_.wait_until(lock, Deadline(), [&] { return answer_ || changes_ != seen; });
      if (answer_) return *std::exchange(answer_, std::nullopt);
    }
    LimitReached();
  }
}

void PendingAnswer::Complete(HttpResponse answer) {
  // Compressed before locking, so Take is not held up meanwhile.
  CompressForClient(request_, answer);
  std::function<void()> look;
  {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    ++changes_;
    look = look_;
  }
  changed_.notify_all();
  if (look) look();
}

void PendingAnswer::Changed() {
  std::function<void()> look;
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    look = look_;
  }
  changed_.notify_all();
  if (look) look();
}

}  // namespace ui
