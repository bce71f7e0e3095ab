/*
 * Answers a camera's trigger call by looking the caller up in the alarm store by its remote
 * address and running the alarm when that camera is marked for the current state.
 */
#include "alarm/alarm_engine.h"

namespace LumivantaModule {

void AlarmEngine::p_TRIGGER(const platform::HttpServerRequest& request,
                            platform::HttpServerResponse& response) {
  SetAlarmPageHeaders(response);
  try {
    // The first stored camera with the caller's address, letter case included.
    const xml::Node cam = state_.AlarmXML.FirstElement("//cams/cam", "ip", request.remote_address);
    if (!cam) {
      response.status = 404;
      response.SetBody(kTriggerNotFound);
      return;
    }
    response.status = 200;
    const std::string key = AlarmStateKey(state_.AlarmState);
    // An unmarked camera, or a state without a key, still gets the OK answer.
    if (!key.empty() && cam.Attribute(key) == "1") {
      state_.AlarmTriggerer = cam.Attribute("name") + " with IP " + request.remote_address;
      ExecuteAlarm();
    }
    response.Write(kTriggerOk);
  } catch (...) {
  }
}

}  // namespace LumivantaModule
