// The minute scheduler: a repeating timer that runs at the start of every whole minute, fires the
// stored schedules that are due, and paces the unit rescan, the camera check and the daily jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "scheduler/sun_times.h"

namespace scheduler {

class ScheduleTimer : public platform::Timer {
 public:
  // The module state a run reads and writes, and the neighbours it calls. Start-up binds the
  // references to the module's properties and wires each call to its subsystem; a call left
  // empty is skipped.
  struct Links {
    const xml::Document& LumivantaLightXML;
    ClockTime& Sunrise;
    ClockTime& Sunset;
    const std::int64_t& IsDaylightSavingsTime;
    std::int64_t& DayTicker;
    std::int64_t& ScanTicker;
    const bool& MonitorCams;
    int Port = 80;      // App.Port
    int SSLPort = 443;  // App.SSLPort

    // SetLightSetting(id, factor): may throw.
    std::function<void(const std::string& id, double factor)> SetLightSetting{};
    // SetLightSetting(id, factor, true): applies, waits half a second, has the units report.
    std::function<void(const std::string& id, double factor)> SetLightSettingReporting{};
    // True while status forwarding is on (LumivantaReporter.MyReporterSock1 exists).
    std::function<bool()> StatusForwardingOn{};
    std::function<void(const std::string& id)> StartLumivantaLightScenario{};
    // A rescan: UDPSock1Mode = 0, MyDelayTimer.tics = 0, MyDelayTimer on and repeating.
    std::function<void()> OpenRescanWindow{};
    // MyCaMonitorThread: whether a check is running, and starting one (returns at once).
    std::function<bool()> CaMonitorRunning{};
    std::function<void()> CaMonitorRun{};
    std::function<void()> DetectPhilipsHueBridge{};
    // The daily address report; defaults to SendAddressReport with Port and SSLPort.
    std::function<void()> SendAddressReport{};
  };

  // Starts repeating with a first period of 2000 ms: the first run comes two seconds later.
  ScheduleTimer(platform::EventLoop& loop, Links links);

  // The web server's ports (App.Port, App.SSLPort) for the address report.
  void SetWebPorts(int port, int ssl_port);

  // One run: realign to the next whole minute, recompute the sun times at 00:01, fire the due
  // schedules in document order, then the counters, rescan, camera check and daily jobs. A step
  // or schedule that fails is dropped and the rest of the run goes on.
  void Event_Action();

 private:
  void RecomputeSunTimes(const platform::LocalDateTime& now);
  void FireDueSchedules(const platform::LocalDateTime& now);
  void Fire(const xml::Node& schedule);
  void CountAndRunJobs();

  Links links_;
};

}  // namespace scheduler
