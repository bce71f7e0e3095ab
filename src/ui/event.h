// One handler slot of a control (Action, ValueChanged, MouseDown, ...). Connecting a handler tells
// the owning widget, so that the browser learns which events it must send.
//
//   Button1.Action.Connect(this, &Schedule::Button1_Action);   // a method of the view
//   ListBox1.CellClick.Connect(this, &View::List_CellClick);    // void List_CellClick(int row)
//   Slider1.ValueChanged = [this] { Refresh(); };                // or any callable
//
// A handler may take fewer arguments than the event passes: it gets the leading ones. A handler
// whose parameters do not fit the event's arguments does not compile (HandlerOf).
//
// A handler connected while its control's container is being built stays inactive until the
// container's open pass reaches the control (see Container::RunOpenPass).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace ui {

class Widget;
void NoteHandlerChange(Widget* owner);
// False while the owner waits for its container's open pass.
bool HandlersLive(const Widget* owner);

namespace event_detail {

template <class F, class Tuple, class Indexes>
struct CallableWith;
template <class F, class Tuple, std::size_t... I>
struct CallableWith<F, Tuple, std::index_sequence<I...>>
    : std::is_invocable<F, std::tuple_element_t<I, Tuple>...> {};

// The most leading arguments of `Tuple` that `F` can be called with; -1 when none fit.
template <class F, class Tuple, std::size_t N = std::tuple_size_v<Tuple>>
constexpr int PrefixArity() {
  if constexpr (CallableWith<F, Tuple, std::make_index_sequence<N>>::value)
    return static_cast<int>(N);
  else if constexpr (N == 0)
    return -1;
  else
    return PrefixArity<F, Tuple, N - 1>();
}

template <class F, class... Args>
struct Fits : std::bool_constant<(PrefixArity<std::decay_t<F>&, std::tuple<Args&...>>() >= 0)> {};

// Calls `fn` with the elements `I...` of `all`.
template <class Fn, class Tuple, std::size_t... I>
void CallWith(Fn& fn, Tuple& all, std::index_sequence<I...>) {
  std::invoke(fn, std::get<I>(all)...);
}

// A method bound to its object, callable with exactly the method's arguments.
template <class T, class Method>
struct BoundMethod {
  T* target;
  Method method;
  template <class... A>
  auto operator()(A&&... args) const -> decltype(std::invoke(method, target, args...)) {
    return std::invoke(method, target, args...);
  }
};

}  // namespace event_detail

// A callable that can handle an event passing `Args`: it takes the leading ones.
template <class F, class... Args>
concept HandlerOf = event_detail::Fits<F, Args...>::value;

template <class... Args>
class Event {
 public:
  explicit Event(Widget* owner) : owner_(owner) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Connects `handler`, a callable taking the event's leading arguments; replaces any other.
  template <HandlerOf<Args...> F>
  void Connect(F&& handler) {
    handler_ = Adapt(std::forward<F>(handler));
    NoteHandlerChange(owner_);
  }

  // Connects the method `handler` of `target`; `target` must outlive the control or close it.
  template <class T, class Method>
  requires std::is_member_function_pointer_v<Method> &&
      HandlerOf<event_detail::BoundMethod<T, Method>, Args...>
  void Connect(T* target, Method handler) {
    static_assert(sizeof(Method) <= sizeof(BoundHandler::method) &&
                  std::is_trivially_copyable_v<Method>);
    BoundHandler bound;
    bound.target = const_cast<void*>(static_cast<const void*>(target));
    bound.call = &CallBound<T, Method>;
    std::memcpy(bound.method, &handler, sizeof handler);
    handler_ = bound;
    NoteHandlerChange(owner_);
  }

  template <HandlerOf<Args...> F>
  Event& operator=(F&& handler) {
    Connect(std::forward<F>(handler));
    return *this;
  }
  Event& operator=(std::nullptr_t) {
    handler_ = Handler();
    NoteHandlerChange(owner_);
    return *this;
  }

  explicit operator bool() const {
    if (const auto* bound = std::get_if<BoundHandler>(&handler_)) return bound->call != nullptr;
    return static_cast<bool>(std::get<Handler>(handler_));
  }
  // Runs the handler, if any and live; a copy is run so that a handler may replace itself.
  void operator()(Args... args) const {
    if (!*this || !HandlersLive(owner_)) return;
    if (const auto* bound = std::get_if<BoundHandler>(&handler_)) {
      const BoundHandler copy = *bound;
      copy.call(copy.target, copy.method, args...);
      return;
    }
    auto copy = std::get<Handler>(handler_);
    copy(args...);
  }

 private:
  using Handler = std::function<void(Args...)>;

  // A method and its object, kept in place: most handlers are methods of a view, and a
  // std::function would take each one to the heap (they do not fit its own room), thousands
  // for a list of rows.
  struct BoundHandler {
    void* target = nullptr;
    void (*call)(void* target, const unsigned char* method, Args&... args) = nullptr;
    alignas(void*) unsigned char method[2 * sizeof(void*)] = {};
  };

  template <class T, class Method>
  static void CallBound(void* target, const unsigned char* method, Args&... args) {
    Method handler;
    std::memcpy(&handler, method, sizeof handler);
    event_detail::BoundMethod<T, Method> bound{static_cast<T*>(target), handler};
    constexpr int arity = event_detail::PrefixArity<decltype(bound)&, std::tuple<Args&...>>();
    auto all = std::forward_as_tuple(args...);
    event_detail::CallWith(bound, all, std::make_index_sequence<arity>{});
  }

  template <class F>
  static Handler Adapt(F&& f) {
    using Fn = std::decay_t<F>;
    constexpr int arity = event_detail::PrefixArity<Fn&, std::tuple<Args&...>>();
    if constexpr (arity == static_cast<int>(sizeof...(Args))) {
      return Handler(std::forward<F>(f));
    } else {
      return [fn = Fn(std::forward<F>(f))](Args... args) mutable {
        auto all = std::forward_as_tuple(args...);
        event_detail::CallWith(fn, all, std::make_index_sequence<arity>{});
      };
    }
  }

  Widget* owner_;
  std::variant<Handler, BoundHandler> handler_;
};

}  // namespace ui
