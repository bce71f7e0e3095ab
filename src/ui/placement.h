// Placing a control in one call per row of a view's control table: bounds, the edges it keeps its
// distance to, then any of style, text or caption, stacking order and cursor, in any order.
//
//   using enum ui::Lock;  // in the constructor: Left, Top, Right, Bottom, Centred
//   Lay(Button1, {500, 404, 128, 22}, Right | Bottom, styles::BtnsFlds::New(), "Delete Schedule",
//       ui::Z{2}, ui::Cursor::PointingHand);
//
// A container laid out this way (a pane of a page) takes the size as its design size too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui/named_style.h"
#include "ui/widget.h"

namespace ui {

// The stacking order of a control among its siblings, 1 lowest; the open pass follows it.
struct Z {
  int order = 0;
};

namespace placement_detail {

template <class>
inline constexpr bool kUnknownSetting = false;

template <class W, class S>
void Apply(W& control, S&& setting) {
  using T = std::remove_cvref_t<S>;
  if constexpr (std::is_convertible_v<T, std::shared_ptr<const NamedStyle>> &&
                !std::is_same_v<T, std::nullptr_t>) {
    control.SetStyle(std::forward<S>(setting));
  } else if constexpr (std::is_same_v<T, Z>) {
    control.SetZIndex(setting.order);
  } else if constexpr (std::is_same_v<T, Cursor>) {
    control.SetCursor(setting);
  } else if constexpr (std::is_convertible_v<S, std::string_view>) {
    if constexpr (requires { control.SetCaption(std::string()); })
      control.SetCaption(std::string(std::string_view(setting)));
    else if constexpr (requires { control.SetText(std::string()); })
      control.SetText(std::string(std::string_view(setting)));
    else
      static_assert(kUnknownSetting<W>, "this control has no text or caption");
  } else {
    static_assert(kUnknownSetting<T>, "Lay takes a style, a text, a ui::Z or a ui::Cursor");
  }
}

}  // namespace placement_detail

template <class W, class... Settings>
requires std::is_base_of_v<Widget, W>
void Lay(W& control, Bounds at, Lock locks, Settings&&... settings) {
  if constexpr (std::is_base_of_v<Container, W>) control.SetDesignSize(at.width, at.height);
  control.SetBounds(at.left, at.top, at.width, at.height);
  control.SetLocks(locks);
  (placement_detail::Apply(control, std::forward<Settings>(settings)), ...);
}

}  // namespace ui
