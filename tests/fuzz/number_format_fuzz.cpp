// The number formatters that write stored and received numbers into pages, mails and reports:
// whatever the number, the text is made of the characters of a number and nothing else.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text_values.h"
#include "fuzz_support.h"
#include "mobile/text_format.h"
#include "platform/whole_number.h"
#include "units/unit_status_report.h"

namespace {

// Digits with at most one point and a leading sign; `extra` lists further characters allowed.
bool Number(std::string_view text, std::string_view extra = "") {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  int points = 0;
  for (const char c : text) {
    if (c == '.') {
      ++points;
    } else if ((c < '0' || c > '9') && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return points <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The number as a store holds it, and the raw bits as any double could be.
  double values[2] = {core::Val(input), 0};
  if (size >= sizeof(double)) std::memcpy(&values[1], data, sizeof(double));
  for (const double value : values) {
    fuzzsupport::Require(Number(units::FormatDecimal(value)), "units::FormatDecimal");
    fuzzsupport::Require(Number(mobile::FormatDecimal(value), "e+-"), "mobile::FormatDecimal");
    for (const char* pattern : {"###.0", "###.0%", "#.###", "00"}) {
      fuzzsupport::Require(Number(mobile::FormatPattern(value, pattern), "%"),
                           "mobile::FormatPattern");
    }
    const auto whole = platform::WholeNumber<int>(value);
    fuzzsupport::Require(!whole || std::fabs(value - *whole) < 1, "WholeNumber");
    const int held = platform::SaturatedWholeNumber<int>(value, -5, 300);
    fuzzsupport::Require(held >= -5 && held <= 300, "SaturatedWholeNumber");
  }
  return 0;
}
