// The alarm engine's entry points: one alarm run, the mobile alarm page that arms, disarms and
// sets alarms off, and the trigger call of the cameras.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "alarm/alarm_properties.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "mobile/mobile_context.h"
#include "platform/http_server/request.h"
#include "platform/http_server/response.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

// The light actions of a state, in the rest of the daemon.
struct AlarmActions {
  // SetLightSetting(id, factor), in its status-forwarding form while the forwarding socket exists.
  std::function<void(const std::string& id, double factor)> ApplyLightSetting;
  std::function<void(const std::string& id)> StartLumivantaLightScenario;
};

// "Cache-Control" no-cache and "Content-Type" HTML in UTF-8, as both pages answer.
void SetAlarmPageHeaders(platform::HttpServerResponse& response);

class AlarmEngine {
 public:
  static constexpr const char* kPageNotFound = "<html><p>404 - Page Not Found</p></html>";
  static constexpr const char* kTriggerNotFound =
      "<html><body><p>404: File Not Found</p></body></html>";
  static constexpr const char* kTriggerOk = "<html><body><p>OK!</p></body></html>";
  // Least time between two notification requests.
  static constexpr std::int64_t kNotificationSeconds = 60;

  // `state` and `loop` must outlive the engine; the loop carries the notification requests.
  AlarmEngine(State& state, platform::EventLoop& loop, AlarmServices services,
              AlarmActions actions);

  // One alarm in the current AlarmState, or in the state handed over (the silent alarm's, which
  // leaves AlarmState alone). Each step is contained: a failing step is dropped and the next
  // runs. SilentAlarm is clear when it returns. Call it with the module lock held.
  void ExecuteAlarm();
  void ExecuteAlarm(std::int64_t alarm_state);

  // The mobile alarm page ("alarm"), for requests of LoginLevel 20 or more.
  void p_alarm(const platform::HttpServerRequest& request, platform::HttpServerResponse& response);
  // The cameras' trigger call ("TRIGGER"): an alarm when a stored camera active in the current
  // state calls.
  void p_TRIGGER(const platform::HttpServerRequest& request,
                 platform::HttpServerResponse& response);

 private:
  xml::Node Reaction(std::int64_t alarm_state) const;
  // A light setting (an id beginning with "L") at `factor`, or the scenario of any other id.
  void SwitchOn(const std::string& id, double factor);
  void StartEmails(const xml::Node& reaction, std::int64_t alarm_state, bool silent);
  void StartWarning();
  void SendNotification(const platform::LocalDateTime& stamp);
  void ChangeState(const std::string& arm);

  State& state_;
  platform::EventLoop& loop_;
  AlarmServices services_;
  AlarmActions actions_;
};

// Gives the mobile interface the module's speech (`Say`) and routes its "alarm" and "TRIGGER"
// paths to the engine the module start made in `state` (MyAlarmEngine); while there is none they
// answer as the alarm page does with the IP alarm off.
void AddAlarmHooks(mobile::MobileHooks& hooks, State& state);

}  // namespace LumivantaModule
