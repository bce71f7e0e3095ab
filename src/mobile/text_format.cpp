/*
 * Turns text and numbers into the forms the pages need, with escaping and decoding left to the
 * platform helpers.
 */
#include "mobile/text_format.h"

#include <charconv>
#include <cmath>

#include "platform/html_escape.h"
#include "platform/http_server/request.h"
#include "platform/whole_number.h"

namespace mobile {
std::string Html(std::string_view text) {
  return platform::EscapeHtml(text);
}

std::string UrlValue(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The byte must be unsigned: a negative char would shift to a negative index into kDigits. The
    // UTF-8 bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

std::string FormatDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  const auto whole =
      platform::WholeNumber<long long>(value, -8'999'999'999'999'999, 8'999'999'999'999'999);
  // The comparison lets only exact whole values through, so 12.0 gives "12" while 2.5 goes on to
  // the shortest form.
  if (whole && static_cast<double>(*whole) == value) return std::to_string(*whole);
  char buffer[64];  // the shortest form of any double takes at most 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // Infinity, NaN and a failed conversion share the text "0".
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

std::string PercentDecode(std::string_view text) {
  return platform::UrlDecode(text, false);
}

}  // namespace mobile
