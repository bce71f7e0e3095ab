// The one way a floating-point number read from a store or the network becomes an integer.
// A plain cast of a value outside the integer's range is undefined behaviour, and such values
// arrive easily ("3e9" as a port, "9999999999" inside a unit type), so every conversion states
// what happens at the edges: refused (WholeNumber) or held to them (SaturatedWholeNumber).
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace platform {

namespace whole_number_detail {
// Whether `whole` (already cut) converts to Int without leaving its range: the ends, -2^digits
// and 2^digits, are exact in a double.
template <std::integral Int>
constexpr bool Fits(double whole) {
  const double end = std::ldexp(1.0, std::numeric_limits<Int>::digits);
  const double first = std::numeric_limits<Int>::is_signed ? -end : 0.0;
  return whole >= first && whole < end;  // false for NaN
}
}  // namespace whole_number_detail

// `value` cut toward zero, when that whole number lies within [low, high]; std::nullopt
// otherwise, and for NaN and the infinities.
template <std::integral Int>
std::optional<Int> WholeNumber(double value, Int low = std::numeric_limits<Int>::lowest(),
                               Int high = std::numeric_limits<Int>::max()) {
  const double whole = std::trunc(value);
  if (!whole_number_detail::Fits<Int>(whole)) return std::nullopt;
  const Int result = static_cast<Int>(whole);
  if (result < low || result > high) return std::nullopt;
  return result;
}

// `value` cut toward zero and held to [low, high]; NaN counts as 0.
template <std::integral Int>
Int SaturatedWholeNumber(double value, Int low = std::numeric_limits<Int>::lowest(),
                         Int high = std::numeric_limits<Int>::max()) {
  const double whole = std::isnan(value) ? 0.0 : std::trunc(value);
  if (!whole_number_detail::Fits<Int>(whole)) return whole < 0 ? low : high;
  const Int result = static_cast<Int>(whole);
  return result < low ? low : (result > high ? high : result);
}

}  // namespace platform
