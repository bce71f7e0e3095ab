// What the admin views share for a wait that holds the event's answer instead of a thread
// (ui::HoldAnswer): a delay or limit on the daemon loop, and going on with the view afterwards.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/timer.h"
#include "ui/ui.h"

namespace platform {
class EventLoop;
}

namespace admin {

// The daemon loop that peers' answers and timers report to. Throws std::logic_error when the
// daemon has none.
platform::EventLoop& DaemonLoop();

// A one-shot timer on the daemon loop: `action` runs once, under the module lock, `after` from now
// unless the timer is gone by then. Throws std::logic_error when the daemon has no loop.
std::unique_ptr<platform::Timer> OneShot(std::chrono::milliseconds after,
                                         std::function<void()> action);

// Runs `step` on `view` as a part of the held event `hold` (with the view's session current when
// the event was not held). False, and `step` not run, once the view has closed, its session has
// ended or the hold has gone out. Under the module lock.
bool ContinueView(const ui::Container& view, const std::shared_ptr<ui::AnswerHold>& hold,
                  const std::function<void()>& step);

}  // namespace admin
