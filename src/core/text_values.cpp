/*
 * Turns stored text into numbers and numbers into patterned text; input with no number in front,
 * or a value that is not finite, counts as 0. Reading takes the longest leading number and ignores
 * what follows. Writing rounds with snprintf first and then trims or pads the digits as the
 * pattern asks.
 */
#include "core/text_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace core {

double Val(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  text.remove_prefix(i);
  bool negative = false;
  // from_chars does not accept a leading '+', so one sign is taken off here: "-.5" gives -0.5,
  // while "--5" gives 0.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only digits may start a number here: from_chars would also take "inf" and "nan".
  const bool starts_number =
      !text.empty() && ((text[0] >= '0' && text[0] <= '9') ||
                        (text[0] == '.' && text.size() > 1 && text[1] >= '0' && text[1] <= '9'));
  if (!starts_number) return 0;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1e999" is well formed but out of range, and gives 0 too.
  if (error != std::errc() || !std::isfinite(value)) return 0;
  return negative ? -value : value;
}

std::string FormatPattern(double value, std::string_view pattern) {
  const bool percent = !pattern.empty() && pattern.back() == '%';
  if (percent) {
    pattern.remove_suffix(1);
    value *= 100;
  }
  // Tested after the multiplication, so a percentage that overflows is also written as 0.
  if (!std::isfinite(value)) value = 0;
  const std::size_t point = pattern.find('.');
  const std::string_view int_pattern = pattern.substr(0, point);
  const std::string_view frac_pattern =
      point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);
  const int decimals = static_cast<int>(frac_pattern.size());

  char buffer[400];
  // The sign is left out until the digits are known: -0.004 by "0.00" rounds to all zeros and must
  // not become "-0.00".
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(value));
  std::string digits = buffer;
  const std::size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string fraction = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
  const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                    fraction.find_first_not_of('0') == std::string::npos;

  whole.erase(0, whole.find_first_not_of('0'));
  if (whole.find_first_not_of('0') == std::string::npos) whole.clear();
  std::size_t min_whole = 0;
  for (const char c : int_pattern) min_whole += c == '0';
  if (whole.size() < min_whole) whole.insert(0, min_whole - whole.size(), '0');

  // Places up to the last "0" of the pattern stay: 2.5 keeps "2.50" by "0.#0" but becomes "2.5" by
  // "0.0#".
  const std::size_t last_zero = frac_pattern.rfind('0');
  const std::size_t min_fraction = last_zero == std::string_view::npos ? 0 : last_zero + 1;
  while (fraction.size() > min_fraction && fraction.back() == '0') fraction.pop_back();

  std::string out = (value < 0 && !zero) ? "-" : "";
  out += whole;
  if (!fraction.empty()) out += "." + fraction;
  if (whole.empty() && fraction.empty()) out += "0";
  if (percent) out += "%";
  return out;
}

}  // namespace core
