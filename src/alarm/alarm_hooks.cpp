/*
 * Connects the mobile interface to the alarm's speech and pages. The handlers look for the engine
 * at each request, so they can be installed before it is made. They hold `state` by reference, so
 * it must outlive the hooks.
 */
#include "alarm/alarm_engine.h"
#include "alarm/speech.h"
#include "mobile/page_frame.h"

namespace LumivantaModule {

void SetAlarmPageHeaders(platform::HttpServerResponse& response) {
  // The mobile pages' two headers, and their status 200 to start from.
  mobile::SetPageHeaders(response);
}

void AddAlarmHooks(mobile::MobileHooks& hooks, State& state) {
  using Page =
      void (AlarmEngine::*)(const platform::HttpServerRequest&, platform::HttpServerResponse&);
  const auto route = [&state](Page page) {
    return [&state, page](const platform::HttpServerRequest& request,
                          platform::HttpServerResponse& response) {
      if (!state.MyAlarmEngine) {
        SetAlarmPageHeaders(response);
        // Set after the headers, because that call puts the status to 200.
        response.status = 404;
        response.SetBody(AlarmEngine::kPageNotFound);
        return;
      }
      (state.MyAlarmEngine.get()->*page)(request, response);
    };
  };
  hooks.Say = [&state](const std::string& text) { Say(state, text); };
  hooks.p_alarm = route(&AlarmEngine::p_alarm);
  hooks.p_TRIGGER = route(&AlarmEngine::p_TRIGGER);
}

}  // namespace LumivantaModule
