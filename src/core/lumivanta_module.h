// The state of the central module: the stores, the unit protocol's sockets and slots, the sun
// times, the alarm's bookkeeping, the long-lived timers, threads and sockets, and the flags copied
// from the preferences. Every member holds its start value until the open event and the module
// start fill it; objects that do not exist yet ("none") are empty pointers.
//
// The daemon has one instance: the running App owns it and installs it with ScopedModule, and
// every subsystem reaches it through Module(). A test makes its own State and installs it the
// same way. Access is serialised by the module lock (platform/module_lock.h).
//
// The caption arrays t_Home ... t_AllCams are constants of this namespace in core/text_table.h,
// picked by AppLanguage.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm_properties.h"
#include "alarm/recordings.h"
#include "alarm/speech.h"
#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "scheduler/scheduler_timers.h"
#include "scheduler/sun_times.h"
#include "units/hue_calls.h"
#include "units/unit_sockets.h"

namespace platform {
class EventLoop;
}

namespace core {
class TunnelSupervisor;
}

namespace LumivantaModule {

class AlarmEmailThread;
class AlarmEngine;
class CaMonitorThread;
class AlarmSpeachTimer;

// The alarm engine's groups of module properties are bases, so that their members read as the
// module's own: AlarmProperties (AlarmTriggerer, LastAlarmEmailTime, GetPicSock1Counter,
// GetPicSock1Timeout, LastSabotagedCount), Speaker (Speak, SayShell) and AlarmRecorder (sh,
// AlarmRecEnd). AlarmSpeachTimerCounter is a member of MyAlarmSpeachTimer.
struct State : AlarmProperties, Speaker, AlarmRecorder {
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The loop the module's timers and sockets run on; set by the module start.
  platform::EventLoop* Loop = nullptr;

  // Stores.
  xml::Document LumivantaLightXML;
  std::filesystem::path LumivantaLightXMLFile;
  xml::Document AlarmXML;
  std::filesystem::path AlarmXMLFile;
  std::filesystem::path Alarmrecloc;
  // A store whose file must not be written this run: its file failed to load and could not be
  // moved aside, it lacks its root element, or a restored file waits for the next start.
  bool LumivantaLightXMLSaveBlocked = false;
  bool AlarmXMLSaveBlocked = false;

  // Unit protocol. UDPSock1Mode: 0 idle, 1 discovery of known units, 2 FirstRunScan, 20 an
  // exchange with one unit.
  std::unique_ptr<units::UDPSock1> MyUDPSock1;
  std::int64_t UDPSock1Mode = 0;
  std::unique_ptr<units::delayTimer> MyDelayTimer;
  std::unique_ptr<units::IPDialogSock1> MyIPDialogSock1;
  std::map<std::string, std::string> MyIPDialogData;

  // StatusExchange.
  std::string UDPResult;
  std::string UDPTempResult;
  std::string UDPResultData;
  xml::Node StatusUnit;
  std::string StatusUnitType;
  double TotalWattage = 0;
  double AvailableWattage = 0;

  // Status forwarding (the properties of LumivantaReporter): the socket and the report table
  // exist only while forwarding is on.
  std::unique_ptr<units::ReporterSock1> MyReporterSock1;
  std::optional<std::map<std::string, std::string>> ReportData;

  // Schedules, sun and scenarios. MyScenarioTimers holds one player per stored scenario, found
  // by the scenario's id.
  std::unique_ptr<scheduler::ScheduleTimer> MyScheduleTimer;
  std::int64_t ScanTicker = 0;
  std::int64_t DayTicker = 0;
  scheduler::ClockTime Sunrise{0, 0, 0};  // hour, minute, second
  scheduler::ClockTime Sunset{0, 0, 0};
  std::int64_t IsDaylightSavingsTime = 0;
  scheduler::ScenarioTimerList MyScenarioTimers;

  // Alarm. AlarmState: 0 disarmed, 1 home armed, 2 armed, -1 alarm function off.
  std::int64_t AlarmState = 0;
  bool SilentAlarm = false;
  std::unique_ptr<AlarmEmailThread> MyAlarmEmailThread;
  std::optional<std::time_t> LastAlarmHTTPNotificationTime;  // seconds since 1970
  std::unique_ptr<AlarmSpeachTimer> MyAlarmSpeachTimer;
  // ExecuteAlarm, p_alarm and p_TRIGGER with what they call in the rest of the daemon.
  std::unique_ptr<AlarmEngine> MyAlarmEngine;

  // Cameras.
  std::unique_ptr<CaMonitorThread> MyCaMonitorThread;
  bool MonitorCams = false;
  bool MonitorCamAxs = false;

  // Hue bridges.
  HueCalls Hue;  // the hue integration's entries, installed at start-up
  double Masterdimmer = 1.0;
  std::int64_t LastHue = 0;  // tenths of a second

  // Takeover, language, login and other state.
  std::int64_t iptakeoverbtns = 0;
  bool ManualConflict = true;
  bool ManualConflictBroadcast = false;
  std::int64_t AppLanguage = 0;  // 0 English, 1 Swedish
  std::map<std::string, std::string> WrongPWDelay;
  std::optional<platform::LocalDateTime> StartupTime;
  std::string UpdateVersion;
  std::string UpdateLocation;
  // The remote-access tunnel: probe, ssh process and supervisor timer in one object.
  std::unique_ptr<core::TunnelSupervisor> MyTunnelSupervisor;
};

// The installed module instance. Throws std::logic_error when none is installed.
State& Module();

// Installs `state` as Module() for its lifetime; the instance installed before comes back after.
class ScopedModule {
 public:
  explicit ScopedModule(State& state);
  ~ScopedModule();
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;

 private:
  State* previous_;
};

}  // namespace LumivantaModule
