/*
 * Builds the status page, or a short fragment of it, by asking the light units one at a time
 * without blocking a thread. P_status starts a StatusRun, which waits for its turn at the
 * exchange, zeroes the wattage totals, then alternates between AskNext and Answered until the unit
 * list is used up, and Finish writes the response. Between steps the request is held, and the held
 * continuation keeps the run alive. The totals live in the shared module state, so they must be
 * read in the same step that gives the exchange back.
 */
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mobile/app_version.h"
#include "mobile/hold_until.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace mobile {
namespace {

constexpr const char* kUnits = "/LumivantaLight/myunits/units/unit";

// The seconds follow a dot, not a colon: 9, 5 and 7 give "09:05.07".
std::string ClockText(std::int64_t hour, std::int64_t minute, std::int64_t second) {
  return FormatPattern(static_cast<double>(hour), "00") + ":" +
         FormatPattern(static_cast<double>(minute), "00") + "." +
         FormatPattern(static_cast<double>(second), "00");
}

std::string Seconds(std::int64_t microseconds) {
  return FormatPattern(static_cast<double>(microseconds) / 1e6, "#.###");
}

// The answer-time line and the status text of one light unit, after its exchange.
std::string AnswerText(const std::optional<std::string>& status, std::int64_t elapsed) {
  // Without an answer the full waiting time is shown; with one, line two of the choice shows half
  // the time between asking and resuming, so 300000 microseconds read as 0.15 seconds.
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
  // A missing start time, or one later than now after a clock change, counts as zero, so no part
  // of the uptime is negative.
  const double u =
      start ? std::max(0.0, std::difftime(platform::LocalNow().epoch, start->epoch)) : 0.0;
  Uptime up{};
  // Each unit is cut from what the larger ones leave: 93784 seconds give 1 day, then 7384 left for
  // 2 hours, 184 left for 3 minutes, and 4 seconds.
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
  // The percentage pattern receives a ratio, such as 0.25 for 150 of 600. With nothing available
  // the ratio is set to 0, which avoids a division by zero.
  return FormatPattern(total, "###.0") + "W (" +
         FormatPattern(available > 0 ? total / available : 0, "###.0%") + ")";
}

// One status page on its way: it waits for the exchange, asks the units one after another, each
// answer held until the unit has answered or its time is up, and then writes the page. Every
// step runs under the module lock; no thread waits.
class StatusRun : public std::enable_shared_from_this<StatusRun> {
 public:
  // Without the hook there is no asker: the run begins at once, and each unit it asks about is
  // reported as not responding when its hold ends.
  static void Start(MobileRequest& page) {
    auto run = std::make_shared<StatusRun>();
    if (page.context.hooks.OpenStatusExchange) {
      // The callback takes a plain pointer because the run owns the asker; a shared pointer kept
      // by the asker would form a cycle and the run would never be destroyed.
      run->asker_ = page.context.hooks.OpenStatusExchange([raw = run.get()] { raw->Wake(); });
    }
    if (run->asker_ && !run->asker_->HasTurn()) return run->WaitForTurn(page);
    run->Begin(page);
  }

  ~StatusRun() {
    // A run dropped half-way (its connection closed) gives the exchange back.
    platform::ModuleLock lock;
    asker_.reset();
  }

 private:
  // How long one hold for the turn lasts before it is held again; the turn has no limit.
  static constexpr std::int64_t kTurnCheckUs = 60'000'000;

  void Wake() {
    // The turn may be granted before the first hold exists, when there is no waker yet. Nothing is
    // lost then, as Start and WaitForTurn ask HasTurn themselves.
    if (waker_) waker_->Wake();
  }

  // The continuation owns a reference to the run. Once Start has returned, this is what keeps the
  // run alive, so dropping the held request also ends the run.
  void HoldFor(MobileRequest& page, std::int64_t for_us, void (StatusRun::*then)(MobileRequest&)) {
    waker_ = HoldUntil(
        page, platform::Microseconds() + for_us,
        [self = shared_from_this(), then](MobileRequest& held) { ((*self).*then)(held); });
  }

  void WaitForTurn(MobileRequest& page) {
    // The turn is tested again after each hold, since a hold can end by its time limit as well as
    // by a wake.
    if (asker_->HasTurn()) return Begin(page);
    HoldFor(page, kTurnCheckUs, &StatusRun::WaitForTurn);
  }

  void Begin(MobileRequest& page) {
    // The exchange is held for all units, so no other asker's answers mix into these totals.
    page.context.module.TotalWattage = 0;
    page.context.module.AvailableWattage = 0;
    AskNext(page);
  }

  void AskNext(MobileRequest& page) {
    // Skipped units advance next_ through the loop header, whereas an asked unit leaves by return
    // and is counted in Answered. The list is read again on each pass because it may change while
    // the page is held; if it has shrunk to next_ or below, the run finishes.
    for (;; ++next_) {
      const std::vector<xml::Node> units = page.Lights().Elements(kUnits);
      unit_count_ = units.size();
      if (next_ >= units.size()) return Finish(page);
      const xml::Node& unit = units[next_];
      rows_ += next_ % 2 == 0 ? "<div class=\"mood_setting_list_even\"><div id=\"slider\">"
                              : "<div class=\"mood_setting_list_odd\"><div id=\"slider\">";
      if (EqualsIgnoringCase(unit.Attribute("type"), "hue")) {
        rows_ += "<h2>Philips hue bridge</h2><p>Not monitored in this version...</p></div></div>";
        continue;
      }
      // Answered needs the unit's name and address after this call's local list is gone.
      asked_ = unit;
      // Taken before sending, so that the measured time includes the send itself.
      asked_at_ = platform::Microseconds();
      if (asker_) asker_->Send(unit, [this] { Wake(); });
      return HoldFor(page, std::chrono::microseconds(page.context.timings.unit_answer).count(),
                     &StatusRun::Answered);
    }
  }

  void Answered(MobileRequest& page) {
    // An empty result means the time ran out, or that there was no asker to begin with.
    const std::optional<std::string> status = asker_ ? asker_->TakeAnswer() : std::nullopt;
    const std::int64_t elapsed = platform::Microseconds() - asked_at_;
    rows_ += "<h2>" + Html(asked_.Attribute("name")) + " (" + Html(asked_.Attribute("ip")) +
             ") </h2>" + AnswerText(status, elapsed) + "</div></div>";
    ++next_;
    AskNext(page);
  }

  void Finish(MobileRequest& page);

  std::unique_ptr<UnitStatusAsker> asker_;
  std::shared_ptr<platform::HoldWaker> waker_;
  std::size_t next_ = 0;
  std::size_t unit_count_ = 0;
  std::string rows_;
  xml::Node asked_;
  std::int64_t asked_at_ = 0;
};

void StatusRun::Finish(MobileRequest& page) {
  // The next asker can have the exchange from here on, though its totals cannot be reset before
  // this step ends, because the steps run under the module lock.
  asker_.reset();
  LumivantaModule::State& module = page.context.module;
  const std::pair<double, double> wattage{module.TotalWattage, module.AvailableWattage};

  const platform::LocalDateTime now = platform::LocalNow();
  const Uptime up = UptimeSince(module.StartupTime);
  // A fragment carries only the lines the query asks for, possibly none, and leaves out the unit
  // rows. The units have been asked by now in either case, which is what fills the energy figures.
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
  std::string text = FrameHead() + BackLine(page.AppLanguage());
  text += "<div class=\"mood_setting_list_odd\"><div id=\"slider\"><h2>Total energy consumption: " +
          EnergyText(wattage) + "</h2>";
  text += "<p>Lumivanta Daemon " + std::string(kAppVersion) + "</p>";
  text += "<p>Server time is: " + ClockText(now.hour, now.minute, now.second) + "<br>Uptime is " +
          UptimeText(up) + "</p>";
  text += "<p>Sunrise today @ " + ClockText(sunrise[0], sunrise[1], sunrise[2]) +
          "<br>Sunset today @ " + ClockText(sunset[0], sunset[1], sunset[2]) + "</p></div></div>" +
          rows_;
  // Continues the row striping: three units take even, odd, even, so the closing row is odd.
  text += unit_count_ % 2 == 1 ? "<div class=\"mood_setting_list_odd\">"
                               : "<div class=\"mood_setting_list_even\">";
  text += "<div id=\"slider\"><h2><a href=\"/status\">Refresh</a></h2></div></div>";
  text += FrameEnd();
  page.response.Write(text);
}

}  // namespace

void P_status(MobileRequest& page) {
  // The headers must be set first, because with no unit to ask the whole run can finish inside
  // Start.
  SetPageHeaders(page.response);
  StatusRun::Start(page);
}

}  // namespace mobile
