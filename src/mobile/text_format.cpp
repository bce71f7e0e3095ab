#include "mobile/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/html_escape.h"
#include "platform/http_server_request.h"
#include "platform/whole_number.h"

namespace mobile {
std::string Html(std::string_view text) {
  return platform::EscapeHtml(text);
}

std::string UrlValue(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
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

std::string FormatPattern(double value, std::string_view pattern) {
  const bool percent = !pattern.empty() && pattern.back() == '%';
  if (percent) {
    pattern.remove_suffix(1);
    value *= 100;
  }
  if (!std::isfinite(value)) value = 0;
  const std::size_t point = pattern.find('.');
  const std::string_view int_pattern = pattern.substr(0, point);
  const std::string_view frac_pattern =
      point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);
  const int decimals = static_cast<int>(frac_pattern.size());

  char buffer[400];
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

std::string FormatDecimal(double value) {
  if (!std::isfinite(value)) return "0";
  const auto whole =
      platform::WholeNumber<long long>(value, -8'999'999'999'999'999, 8'999'999'999'999'999);
  if (whole && static_cast<double>(*whole) == value) return std::to_string(*whole);
  char buffer[64];  // the shortest form of any double takes at most 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

std::string PercentDecode(std::string_view text) {
  return platform::UrlDecode(text, false);
}

}  // namespace mobile
