/*
 * Gives views the timer and the guarded way back into their session that they need to wait without
 * blocking a thread.
 */
#include "admin/page/held_wait.h"

#include <stdexcept>
#include <utility>

#include "core/lumivanta_module.h"
#include "platform/event_loop.h"

namespace admin {

platform::EventLoop& DaemonLoop() {
  platform::EventLoop* loop = LumivantaModule::Module().Loop;
  if (loop == nullptr) throw std::logic_error("no daemon loop");
  return *loop;
}

std::unique_ptr<platform::Timer> OneShot(std::chrono::milliseconds after,
                                         std::function<void()> action) {
  auto timer = std::make_unique<platform::Timer>(DaemonLoop());
  timer->Action = std::move(action);
  // The period is passed as an int, so the millisecond count has to fit one.
  timer->SetPeriod(static_cast<int>(after.count()));
  timer->SetMode(platform::Timer::Mode::Single);
  return timer;
}

bool ContinueView(const ui::Container& view, const std::shared_ptr<ui::AnswerHold>& hold,
                  const std::function<void()>& step) {
  // Checked before the hold is tried, so a closed view is not touched even while its event is
  // still held.
  if (view.Closed()) return false;
  if (hold) return hold->Continue(step);
  // An event that was not held: the changes go out with the session's next answer.
  ui::Session& session = view.GetSession();
  if (session.Ended()) return false;
  // Makes Session() work inside `step`, which may run from a timer or a peer's answer.
  ui::Session::Scope scope(&session);
  step();
  return true;
}

}  // namespace admin
