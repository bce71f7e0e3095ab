#include <cmath>
#include <string_view>

#include "alarm/alarm_engine.h"
#include "alarm/speech.h"
#include "core/text_table.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/whole_number.h"

namespace LumivantaModule {

namespace {

constexpr const char* kEven = "<div class=\"mood_setting_list_even\"><div id=\"slider\">";
constexpr const char* kOdd = "<div class=\"mood_setting_list_odd\"><div id=\"slider\">";
constexpr const char* kRowEnd = "</div></div>";

enum class Marked { kNone, kPanic, kSilent };

std::string Bulleted(std::string_view text) {
  return "<h2>\u2022 " + mobile::Html(text) + " \u2022</h2>";
}

std::string Plain(std::string_view text) {
  return "<h2>" + mobile::Html(text) + "</h2>";
}

// The current state between bullets without a link, the others as links that change to them.
std::string StateRow(const char* open, std::int64_t state, std::int64_t current,
                     std::string_view label) {
  if (state == current) return open + Bulleted(label) + kRowEnd;
  return std::string(open) + "<a href=\"alarm?arm=" + std::to_string(state) + "\">" + Plain(label) +
         "</a>" + kRowEnd;
}

std::string StateRows(std::int64_t language, std::int64_t current) {
  return StateRow(kEven, 0, current, t_Disarmed(language)) +
         StateRow(kOdd, 1, current, t_HomeArmed(language)) +
         StateRow(kEven, 2, current, t_Armed(language));
}

// The marked row keeps its link, so the same alarm can be set off again.
std::string EmergencyBlock(std::int64_t language, Marked marked) {
  const auto label = [&](Marked row, std::string_view text) {
    return marked == row ? Bulleted(text) : Plain(text);
  };
  return "<div class=\"footer\"><p>" + mobile::Html(t_Emergency(language)) + "</p></div>" + kOdd +
         "<a href=\"alarm?arm=2&panic=1\">" + label(Marked::kPanic, t_PanicButton(language)) +
         "</a>" + kRowEnd + kEven + "<a href=\"alarm?arm=2&panic=2\">" +
         label(Marked::kSilent, t_SilentAlarmTrigger(language)) + "</a>" + kRowEnd;
}

std::string CameraBlock(std::int64_t language) {
  return "<div class=\"footer\"><p>" + mobile::Html(t_IPCameraFeeds(language)) + "</p></div>" +
         kEven + "<a href=\"/cameras?feed=1\">" + Plain(t_ShowCameraFeeds(language)) + "</a>" +
         kRowEnd + "<div class=\"footer\"><p>" + mobile::Html(t_IPCameraImages(language)) +
         "</p></div>" + kOdd + "<a href=\"/cameras\">" + Plain(t_ShowCameraImages(language)) +
         "</a>" + kRowEnd;
}

// The numeric value of `arm` with any fraction dropped, as the state a silent alarm runs in; a
// value no state can have gives -1.
std::int64_t SilentAlarmState(const std::string& arm) {
  return platform::WholeNumber<std::int64_t>(core::Val(arm), -1, 2).value_or(-1);
}

}  // namespace

void AlarmEngine::p_alarm(const platform::HttpServerRequest& request,
                          platform::HttpServerResponse& response) {
  SetAlarmPageHeaders(response);
  const std::string ipalarm = services_.GetPrefsValue ? services_.GetPrefsValue("ipalarm") : "";
  if (core::Val(ipalarm) < 1) {
    response.status = 404;
    response.SetBody(kPageNotFound);
    return;
  }
  response.status = 200;
  const std::string& arm = request.Query("arm");
  const std::string& panic = request.Query("panic");
  try {
    const std::int64_t language = state_.AppLanguage;
    std::string page = mobile::FrameHead() + mobile::BackLine(language);
    if (panic == "2") {
      state_.SilentAlarm = true;
    } else if (!arm.empty()) {
      ChangeState(arm);
    }
    page += StateRows(language, state_.AlarmState);
    if (core::Val(panic) > 0) {
      if (!state_.SilentAlarm) {
        state_.AlarmTriggerer = "Panic Button with IP " + request.remote_address;
        page += EmergencyBlock(language, Marked::kPanic);
        ExecuteAlarm();
      } else {
        state_.AlarmTriggerer = "Silent Alarm Trigger with IP " + request.remote_address;
        page += EmergencyBlock(language, Marked::kSilent);
        // The run is handed the state; AlarmState and the stored state stay as they are.
        ExecuteAlarm(SilentAlarmState(arm));
      }
    } else {
      page += EmergencyBlock(language, Marked::kNone);
    }
    page += CameraBlock(language) + mobile::FrameEnd();
    response.Write(page);
  } catch (...) {
    // What was done stays done; the browser gets an empty page. A silent flag this request set
    // must not turn the next panic alarm silent.
    if (panic == "2") state_.SilentAlarm = false;
  }
}

void AlarmEngine::ChangeState(const std::string& arm) {
  const char* entry_action = nullptr;
  if (arm == "1") {
    state_.AlarmState = 1;
    Say(state_, "Lumivanta is Home Armed");
    entry_action = "HAsetting";
  } else if (arm == "2") {
    state_.AlarmState = 2;
    if (!state_.SilentAlarm) Say(state_, "Lumivanta is Armed");
    entry_action = "Asetting";
  } else {
    state_.AlarmState = 0;
    if (state_.MyAlarmSpeachTimer) state_.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Off);
    Say(state_, "Lumivanta is Disarmed");
    if (state_.MyAlarmSpeachTimer) state_.MyAlarmSpeachTimer->AlarmSpeachTimerCounter = 0;
    entry_action = "DAsetting";
  }
  // A light action that fails must not keep the new state from being stored and shown.
  try {
    const xml::Node root = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "LumivantaAlarm");
    const std::string id = root ? root.Attribute(entry_action) : "";
    if (!id.empty()) SwitchOn(id, 1.0);
  } catch (...) {
  }
  if (services_.SetPrefsValue) {
    services_.SetPrefsValue("alarmstate", std::to_string(state_.AlarmState));
  }
}

}  // namespace LumivantaModule
