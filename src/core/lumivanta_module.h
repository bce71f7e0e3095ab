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

#include "core/alarm_module_parts.h"
#include "core/clock_time.h"
#include "core/hue_calls.h"
#include "core/owned.h"
#include "core/xml_document.h"
#include "platform/clock.h"

namespace platform {
class EventLoop;
}

namespace core {
class TunnelSupervisor;
}

// The owned parts, made by the subsystems above core and the module start.
namespace units {
class UDPSock1;
class delayTimer;
class IPDialogSock1;
class ReporterSock1;
}  // namespace units

namespace scheduler {
class ScheduleTimer;
class ScenarioTimerList;
}  // namespace scheduler

namespace LumivantaModule {

class AlarmEmailThread;
class AlarmEngine;
class CaMonitorThread;
class AlarmSpeachTimer;

// The alarm's groups of module properties are bases, so that their members read as the module's
// own: AlarmProperties (AlarmTriggerer, LastAlarmEmailTime, GetPicSock1Counter,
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
  core::Owned<units::UDPSock1> MyUDPSock1;
  std::int64_t UDPSock1Mode = 0;
  core::Owned<units::delayTimer> MyDelayTimer;
  core::Owned<units::IPDialogSock1> MyIPDialogSock1;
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
  core::Owned<units::ReporterSock1> MyReporterSock1;
  std::optional<std::map<std::string, std::string>> ReportData;

  // Schedules, sun and scenarios. MyScenarioTimers holds one player per stored scenario, found
  // by the scenario's id.
  core::Owned<scheduler::ScheduleTimer> MyScheduleTimer;
  std::int64_t ScanTicker = 0;
  std::int64_t DayTicker = 0;
  core::ClockTime Sunrise{0, 0, 0};  // hour, minute, second
  core::ClockTime Sunset{0, 0, 0};
  std::int64_t IsDaylightSavingsTime = 0;
  core::Owned<scheduler::ScenarioTimerList> MyScenarioTimers;

  // Alarm. AlarmState: 0 disarmed, 1 home armed, 2 armed, -1 alarm function off.
  std::int64_t AlarmState = 0;
  bool SilentAlarm = false;
  core::Owned<AlarmEmailThread> MyAlarmEmailThread;
  std::optional<std::time_t> LastAlarmHTTPNotificationTime;  // seconds since 1970
  core::Owned<AlarmSpeachTimer> MyAlarmSpeachTimer;
  // ExecuteAlarm, p_alarm and p_TRIGGER with what they call in the rest of the daemon.
  core::Owned<AlarmEngine> MyAlarmEngine;

  // Cameras.
  core::Owned<CaMonitorThread> MyCaMonitorThread;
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
  core::Owned<core::TunnelSupervisor> MyTunnelSupervisor;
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
