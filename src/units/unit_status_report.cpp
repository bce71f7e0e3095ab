/*
 * Turns one unit's level frame into JSON text written by hand, piece by piece, which fixes the
 * order of the members; a default nlohmann::json object would sort them and put ch10 before ch2.
 * The library is used just to quote and escape the text values. Numbers pass through FormatDecimal
 * and are sent as JSON strings.
 */
#include "units/unit_status_report.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/text_values.h"

namespace units {

std::string FormatDecimal(double value) {
  // to_chars would write "inf" or "nan" here, which no reader could take for a number.
  if (!std::isfinite(value)) return "0";
  // Room for the fixed form of the largest double (309 digits, sign, point, six decimals), so
  // that to_chars never runs out; a result it could not write is never read from the buffer.
  char buffer[400];
  const auto written = [&](std::chars_format format, int precision) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
  };
  std::string text = written(std::chars_format::general, 7);
  // General form switches to an exponent from 1e7 up and below 1e-4: 1234567 returns here,
  // 12345678 goes on as "1.234568e+07".
  if (text.find('e') == std::string::npos) return text;
  // Very large or small values keep a plain decimal form.
  text = written(std::chars_format::fixed, 6);
  // Without a point there are no decimals to trim, and the fallback "0" would be erased to an
  // empty text, on which back() is undefined.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // -0.0000001 becomes "-0.000000" in fixed form and is trimmed to "-0".
  return text == "-0" ? "0" : text;
}

}  // namespace units

namespace LumivantaReporter {
namespace {

std::string Member(const char* name, const std::string& value) {
  return "\"" + std::string(name) + "\": " + nlohmann::json(value).dump();
}

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string ReportTimestamp(const platform::LocalDateTime& time) {
  // The sign is written apart from the digits, so -5 gives "-05:00"; padding the negative number
  // itself would give "-5".
  const long hours = std::lround(time.gmt_offset);
  return std::to_string(time.year) + "-" + TwoDigits(time.month) + "-" + TwoDigits(time.day) + "T" +
         TwoDigits(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second) +
         (hours < 0 ? "-" : "+") + TwoDigits(static_cast<int>(std::labs(hours))) + ":00";
}

std::string UnitStatusReport(const xml::Node& unit, const std::string& address,
                             const units::UnitCommandPacket& frame,
                             const platform::LocalDateTime& now) {
  const std::vector<xml::Node> channels = unit.ElementChildren();
  if (channels.size() < units::kChannelCount) {
    throw std::invalid_argument("unit element with fewer than twelve channels");
  }
  double total = 0;
  std::string objects;
  for (int k = 1; k <= units::kChannelCount; ++k) {
    const int level = frame.Level(k);
    // A level of 250 is full power: level 101 on a 60 watt channel gives 24.24 W and a rate of 101
    // / 2.5 = 40.4 %. Levels count from 1, child elements from 0.
    const double power = level / 250.0 * core::Val(channels[k - 1].Attribute("watt"));
    total += power;
    if (k > 1) objects += " ,\n";
    objects += "\"ch" + std::to_string(k) + "\": {" +
               Member("rate_%", units::FormatDecimal(level / 2.5)) + ", " +
               Member("power_w", units::FormatDecimal(power)) + "}";
  }
  return "{\n\"Lumivanta Unit\": {\n " + Member("timestamp", ReportTimestamp(now)) + ",\n " +
         Member("id", unit.Attribute("mac")) + ",\n " + Member("name", unit.Attribute("name")) +
         ",\n " + Member("ip", address) + ",\n " +
         Member("power_w_tot", units::FormatDecimal(total)) + ",\n \"channels\": {\n " + objects +
         " \n}\n}\n}";
}

}  // namespace LumivantaReporter
