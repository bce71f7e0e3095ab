#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

#include "mobile/app_version.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace mobile {
namespace {

constexpr const char* kUnits = "/LumivantaLight/myunits/units/unit";

std::string ClockText(std::int64_t hour, std::int64_t minute, std::int64_t second) {
  return FormatPattern(static_cast<double>(hour), "00") + ":" +
         FormatPattern(static_cast<double>(minute), "00") + "." +
         FormatPattern(static_cast<double>(second), "00");
}

std::string Seconds(std::int64_t microseconds) {
  return FormatPattern(static_cast<double>(microseconds) / 1e6, "#.###");
}

// The answer-time line and the status text of one light unit, after its exchange.
std::string AskUnit(const MobileRequest& page, UnitStatusAsker* asker, const xml::Node& unit) {
  const std::int64_t start = platform::Microseconds();
  const std::optional<std::string> status =
      asker ? asker->Ask(unit, page.context.timings.unit_answer) : std::nullopt;
  if (!asker) platform::SleepUnlocked(page.context.timings.unit_answer);
  const std::int64_t elapsed = platform::Microseconds() - start;
  if (!status) {
    return "<p>\u2022No responce in " + Seconds(elapsed) +
           " sec. :-(</p><p><b><a href=\"/status\">Try again?</a></b></p>";
  }
  return "<p>Responce received in " + Seconds(elapsed / 2) + " sec.</p>" + *status;
}

struct Uptime {
  std::int64_t days, hours, minutes, seconds;
};

// Whole days, hours, minutes and seconds since the recorded start, cut toward zero.
Uptime UptimeSince(const std::optional<platform::LocalDateTime>& start) {
  const double u =
      start ? std::max(0.0, std::difftime(platform::LocalNow().epoch, start->epoch)) : 0.0;
  Uptime up{};
  up.days = static_cast<std::int64_t>(std::trunc(u / 86400));
  up.hours = static_cast<std::int64_t>(std::trunc((u - up.days * 86400.0) / 3600));
  up.minutes =
      static_cast<std::int64_t>(std::trunc((u - up.days * 86400.0 - up.hours * 3600.0) / 60));
  up.seconds = static_cast<std::int64_t>(
      std::trunc(u - up.days * 86400.0 - up.hours * 3600.0 - up.minutes * 60.0));
  return up;
}

std::string UptimeText(const Uptime& up) {
  return std::to_string(up.days) + " days, " + std::to_string(up.hours) + " hours, " +
         std::to_string(up.minutes) + " minutes and " + std::to_string(up.seconds) + " seconds";
}

std::string EnergyText(std::pair<double, double> wattage) {
  const auto [total, available] = wattage;
  return FormatPattern(total, "###.0") + "W (" +
         FormatPattern(available > 0 ? total / available : 0, "###.0%") + ")";
}

}  // namespace

void P_status(MobileRequest& page) {
  LumivantaModule::State& module = page.context.module;
  SetPageHeaders(page.response);
  std::string text = FrameHead() + BackLine(page.AppLanguage());

  // The exchange is held for all units, so no other asker's answers mix with this page's.
  std::unique_ptr<UnitStatusAsker> asker;
  if (page.context.hooks.OpenStatusExchange) asker = page.context.hooks.OpenStatusExchange();
  module.TotalWattage = 0;
  module.AvailableWattage = 0;
  std::string rows;
  std::size_t unit_count = 0;
  for (std::size_t i = 0;; ++i) {
    const std::vector<xml::Node> units = page.Lights().Select(kUnits);
    unit_count = units.size();
    if (i >= units.size()) break;
    const xml::Node& unit = units[i];
    rows += i % 2 == 0 ? "<div class=\"mood_setting_list_even\"><div id=\"slider\">"
                       : "<div class=\"mood_setting_list_odd\"><div id=\"slider\">";
    if (EqualsIgnoringCase(unit.Attribute("type"), "hue")) {
      rows += "<h2>Philips hue bridge</h2><p>Not monitored in this version...</p></div></div>";
      continue;
    }
    const std::string answer = AskUnit(page, asker.get(), unit);
    rows += "<h2>" + Html(unit.Attribute("name")) + " (" + Html(unit.Attribute("ip")) + ") </h2>" +
            answer + "</div></div>";
  }
  asker.reset();
  const std::pair<double, double> wattage{module.TotalWattage, module.AvailableWattage};

  const platform::LocalDateTime now = platform::LocalNow();
  const Uptime up = UptimeSince(module.StartupTime);
  if (page.Query("snip") == "1") {
    std::string fragment;
    if (page.Query("time") == "1") {
      fragment += "Time: " + ClockText(now.hour, now.minute, now.second) + "<br>";
    }
    if (page.Query("energy") == "1")
      fragment += "Energy consumption: " + EnergyText(wattage) + "<br>";
    if (page.Query("uptime") == "1") fragment += "Uptime: " + UptimeText(up) + "<br>";
    page.response.Write(fragment);
    return;
  }
  const core::ClockTime& sunrise = module.Sunrise;
  const core::ClockTime& sunset = module.Sunset;
  text += "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><h2>Total energy consumption: " +
          EnergyText(wattage) + "</h2>";
  text += "<p>Lumivanta Daemon " + std::string(kAppVersion) + "</p>";
  text += "<p>Server time is: " + ClockText(now.hour, now.minute, now.second) + "<br>Uptime is " +
          UptimeText(up) + "</p>";
  text += "<p>Sunrise today @ " + ClockText(sunrise[0], sunrise[1], sunrise[2]) +
          "<br>Sunset today @ " + ClockText(sunset[0], sunset[1], sunset[2]) + "</p></div></div>" +
          rows;
  text += unit_count % 2 == 1 ? "<div class=\"mood_setting_list_odd\">"
                              : "<div class=\"mood_setting_list_even\">";
  text += "<div id=\"slider\"><h2><a href=\"/status\">Refresh</a></h2></div></div>";
  text += FrameEnd();
  page.response.Write(text);
}

}  // namespace mobile
