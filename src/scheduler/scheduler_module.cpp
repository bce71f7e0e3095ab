#include "scheduler/scheduler_module.h"

#include <stdexcept>
#include <string>

#include "alarm/ca_monitor_thread.h"
#include "hue/hue_discovery.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {

scheduler::ScheduleTimer::Links ScheduleLinks(State& state) {
  return {
      .LumivantaLightXML = state.LumivantaLightXML,
      .Sunrise = state.Sunrise,
      .Sunset = state.Sunset,
      .IsDaylightSavingsTime = state.IsDaylightSavingsTime,
      .DayTicker = state.DayTicker,
      .ScanTicker = state.ScanTicker,
      .MonitorCams = state.MonitorCams,
      .SetLightSetting = [](const std::string& id, double factor) { SetLightSetting(id, factor); },
      .SetLightSettingReporting = [](const std::string& id,
                                     double factor) { SetLightSetting(id, factor, true); },
      .StatusForwardingOn = [&state] { return state.MyReporterSock1 != nullptr; },
      .StartLumivantaLightScenario =
          [&state](const std::string& id) { StartLumivantaLightScenario(state, id); },
      .OpenRescanWindow = [] { OpenDiscoveryWindow(0); },
      .CaMonitorRunning =
          [&state] {
            if (!state.MyCaMonitorThread) throw std::logic_error("no camera monitor");
            return state.MyCaMonitorThread->IsRunning();
          },
      .CaMonitorRun = [&state] { state.MyCaMonitorThread->Run(); },
      .DetectPhilipsHueBridge =
          [&state] { DetectPhilipsHueBridge(state.LumivantaLightXML, state.UDPSock1Mode); },
  };
}

void CreateScenarioPlayers(State& state, platform::EventLoop& loop) {
  state.MyScenarioTimers.SetLightSetting = [](const std::string& id, double factor) {
    SetLightSetting(id, factor);
  };
  state.MyScenarioTimers.CreatePlayers(loop, state.LumivantaLightXML);
}

void StartLumivantaLightScenario(State& state, std::string_view id) {
  state.MyScenarioTimers.StartLumivantaLightScenario(state.LumivantaLightXML, id);
}

void StopLumivantaLightScenario(State& state, std::string_view id) {
  state.MyScenarioTimers.StopLumivantaLightScenario(id);
}

}  // namespace LumivantaModule
