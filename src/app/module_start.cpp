/*
 * Builds the daemon's working objects inside the module state, one contained step after another,
 * and supplies the callbacks through which the scheduler and the alarm code reach the rest of the
 * daemon. Sockets and timers come first, then the lights store with its scenario players, then the
 * alarm's objects and its store. A step that throws can leave its pointer null while the following
 * steps still run. Only a lights file without its root element ends the sequence early.
 */
#include "app/module_start.h"

#include <exception>
#include <stdexcept>

#include "alarm/alarm_email_thread.h"
#include "alarm/alarm_engine.h"
#include "alarm/ca_monitor_thread.h"
#include "core/alarm_store.h"
#include "core/lights_store.h"
#include "core/preference_folder.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "hue/hue_discovery.h"
#include "platform/contained.h"
#include "platform/daemonize.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"
#include "scheduler/sun_times.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {

namespace {

namespace fs = std::filesystem;

// When the preference store reports no folder, PreferenceFolder supplies one; an empty path would
// make the store files relative to the working directory.
fs::path PrefsFolder() {
  const fs::path opened = KTRModule::prefsFolder();
  return opened.empty() ? core::PreferenceFolder() : opened;
}

// What the alarm's threads need of the daemon.
AlarmServices DaemonAlarmServices() {
  AlarmServices services;
  // Preferences are read and written through the store at each call, so later changes are seen,
  // while the folder below is fixed when the services are made.
  services.GetPrefsValue = [](std::string_view key) { return KTRModule::GetPrefsValue(key); };
  services.SetPrefsValue = [](std::string_view key, std::string_view value) {
    KTRModule::SetPrefsValue(key, value);
  };
  services.prefsFolder = PrefsFolder();
  return services;
}

// The unit protocol's light settings and the scenario players of the installed module.
AlarmActions DaemonAlarmActions() {
  AlarmActions actions;
  actions.ApplyLightSetting = [](const std::string& id, double factor) {
    ApplyLightSetting(id, factor);
  };
  // Module() is looked up when the action runs, so it works on the module installed then, whereas
  // ScheduleLinks starts scenarios on the state it was given.
  actions.StartLumivantaLightScenario = [](const std::string& id) {
    StartLumivantaLightScenario(Module(), id);
  };
  return actions;
}

}  // namespace

// The lambdas hold the state by reference, so it must outlive the timer that gets these links.
// They look at its pointers on each call, because the camera monitor and the reporter socket are
// made only after the timer.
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
            // The pointer is null until the monitor's step has run, and stays so if that step
            // fails. CaMonitorRun has no check of its own, so it relies on this one having been
            // asked first.
            if (!state.MyCaMonitorThread) throw std::logic_error("no camera monitor");
            return state.MyCaMonitorThread->IsRunning();
          },
      .CaMonitorRun = [&state] { state.MyCaMonitorThread->Run(); },
      .DetectPhilipsHueBridge =
          [&state] { DetectPhilipsHueBridge(state.LumivantaLightXML, state.UDPSock1Mode); },
  };
}

void StartLumivantaLights(State& state, platform::EventLoop& loop,
                          const std::function<void(int status)>& quit) {
  state.Loop = &loop;

  platform::Contained([&] {
    state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
    state.MyUDPSock1->UDPbuffer.clear();
  });
  platform::Contained([&] {
    state.MyIPDialogData.clear();
    state.MyIPDialogSock1 = std::make_unique<units::IPDialogSock1>(loop);
  });
  // Sun times that cannot be computed stay at 0:00.
  platform::Contained([&] {
    // Val gives 0 for empty text, so without stored coordinates the calculation gets 0 for both.
    getSunriseSunset(state, core::Val(KTRModule::GetPrefsValue(core::prefs_keys::Longitude)),
                     core::Val(KTRModule::GetPrefsValue(core::prefs_keys::Latitude)));
  });
  platform::Contained([&] {
    // First run after 2 s, then at the start of every minute.
    state.MyScheduleTimer = std::make_unique<scheduler::ScheduleTimer>(loop, ScheduleLinks(state));
  });
  platform::Contained([&] {
    state.MyDelayTimer = std::make_unique<units::delayTimer>(loop);
    state.MyDelayTimer->SetPeriod(1000);
  });

  // A return inside the contained lambda leaves only the lambda, and the App's quit handler merely
  // records the status, so this flag carries the decision out. If the load throws instead, the
  // flag stays true and the alarm objects are still made.
  bool go_on = true;
  platform::Contained([&] {
    switch (LoadLumivantaLightStore(state, PrefsFolder())) {
      case LightsLoad::NoRootElement:
        platform::LogStartError(state.LumivantaLightXMLFile.string() +
                                " has no LumivantaLight element; LumivantaDaemon stops.");
        go_on = false;
        quit(1);
        return;
      case LightsLoad::Loaded:
        // If making the players throws, the rest of this lambda is abandoned: UDPSock1Mode keeps
        // its former value and the discovery timer is not set to Multiple.
        CreateScenarioPlayers(state, loop);
        state.UDPSock1Mode = 1;  // DiscoveryWindow
        break;
      case LightsLoad::Created:
        CreateScenarioPlayers(state, loop);
        state.UDPSock1Mode = 2;  // FirstRunScan
        break;
    }
    // The timer is null if its own step failed. Its mode is set only here, once the store is
    // loaded and UDPSock1Mode is chosen, with the count back at 0.
    if (state.MyDelayTimer) {
      state.MyDelayTimer->tics = 0;
      state.MyDelayTimer->SetMode(platform::Timer::Mode::Multiple);
    }
  });
  if (!go_on) return;

  platform::Contained([&] {
    state.MyAlarmEmailThread =
        std::make_unique<AlarmEmailThread>(state, state, state, loop, DaemonAlarmServices());
  });
  platform::Contained([&] {
    state.MyCaMonitorThread =
        std::make_unique<CaMonitorThread>(state, state, DaemonAlarmServices());
  });
  platform::Contained(
      [&] { state.MyAlarmSpeachTimer = std::make_unique<AlarmSpeachTimer>(loop, state); });
  platform::Contained([&] {
    state.MyAlarmEngine =
        std::make_unique<AlarmEngine>(state, loop, DaemonAlarmServices(), DaemonAlarmActions());
  });
  // The App's next step, EncryptAlarmEmailPassword, works on the alarm store, so the load has to
  // be finished before this function returns.
  platform::Contained(
      [&] { LoadLumivantaAlarmStore(state, PrefsFolder(), platform::MoviesFolder()); });
}

}  // namespace LumivantaModule
