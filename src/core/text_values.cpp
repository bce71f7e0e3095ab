#include "core/text_values.h"

#include <charconv>
#include <cmath>

namespace core {

double Val(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  text.remove_prefix(i);
  bool negative = false;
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
  if (error != std::errc() || !std::isfinite(value)) return 0;
  return negative ? -value : value;
}

}  // namespace core
