#include "scheduler/scheduler_module.h"

#include <stdexcept>
#include <string>

#include "alarm/ca_monitor_thread.h"

namespace LumivantaModule {

scheduler::ScheduleTimer::Links ScheduleLinks(State& state, int port, int ssl_port) {
  return {
      .LumivantaLightXML = state.LumivantaLightXML,
      .Sunrise = state.Sunrise,
      .Sunset = state.Sunset,
      .IsDaylightSavingsTime = state.IsDaylightSavingsTime,
      .DayTicker = state.DayTicker,
      .ScanTicker = state.ScanTicker,
      .MonitorCams = state.MonitorCams,
      .Port = port,
      .SSLPort = ssl_port,
      .StatusForwardingOn = [&state] { return state.MyReporterSock1 != nullptr; },
      .StartLumivantaLightScenario =
          [&state](const std::string& id) { StartLumivantaLightScenario(state, id); },
      .OpenRescanWindow =
          [&state] {
            state.UDPSock1Mode = 0;
            if (!state.MyDelayTimer) throw std::logic_error("no discovery timer");
            state.MyDelayTimer->tics = 0;
            state.MyDelayTimer->SetMode(platform::Timer::Mode::Multiple);
          },
      .CaMonitorRunning =
          [&state] {
            if (!state.MyCaMonitorThread) throw std::logic_error("no camera monitor");
            return state.MyCaMonitorThread->IsRunning();
          },
      .CaMonitorRun = [&state] { state.MyCaMonitorThread->Run(); },
  };
}

void StartLumivantaLightScenario(State& state, std::string_view id) {
  state.MyScenarioTimers.StartLumivantaLightScenario(state.LumivantaLightXML, id);
}

void StopLumivantaLightScenario(State& state, std::string_view id) {
  state.MyScenarioTimers.StopLumivantaLightScenario(id);
}

}  // namespace LumivantaModule
