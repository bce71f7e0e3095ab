// One handler slot of a control (Action, ValueChanged, MouseDown, ...). Assigning a handler tells
// the owning widget, so that the browser learns which events it must send.
#pragma once

#include <functional>
#include <utility>

namespace ui {

class Widget;
void NoteHandlerChange(Widget* owner);

template <class... Args>
class Event {
 public:
  explicit Event(Widget* owner) : owner_(owner) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  template <class F>
  Event& operator=(F&& handler) {
    handler_ = std::forward<F>(handler);
    NoteHandlerChange(owner_);
    return *this;
  }
  Event& operator=(std::nullptr_t) {
    handler_ = nullptr;
    NoteHandlerChange(owner_);
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(handler_); }
  // Runs the handler, if any; a copy is run so that a handler may replace itself.
  void operator()(Args... args) const {
    if (!handler_) return;
    auto copy = handler_;
    copy(args...);
  }

 private:
  Widget* owner_;
  std::function<void(Args...)> handler_;
};

}  // namespace ui
