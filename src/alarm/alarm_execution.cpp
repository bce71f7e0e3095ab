/*
 * Runs one alarm through its steps: speech, light, e-mails, repeated warning, recordings and the
 * notification request. Most steps look up the state's reaction for themselves, and Reaction
 * throws when there is none, which costs only the step that asked. The mails, the warning and the
 * request are merely started here and go on after the return. The shared flag SilentAlarm is read
 * once at the start and cleared before the request goes out.
 */
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "alarm/alarm_email_thread.h"
#include "alarm/alarm_engine.h"
#include "alarm/alarm_files.h"
#include "alarm/recordings.h"
#include "alarm/speech.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/clock.h"
#include "platform/contained.h"
#include "platform/http_client.h"
#include "platform/ignoring_case.h"

namespace LumivantaModule {
namespace fs = std::filesystem;
using platform::Contained;

namespace {

// Case does not matter: "L5" and "l5" are light settings, while "S2" and an empty id are not.
bool NamesLightSetting(const std::string& id) {
  return platform::StartsWithIgnoringCase(id, "L");
}

}  // namespace

AlarmEngine::AlarmEngine(State& state, platform::EventLoop& loop, AlarmServices services,
                         AlarmActions actions)
    : state_(state), loop_(loop), services_(std::move(services)), actions_(std::move(actions)) {}

void AlarmEngine::ExecuteAlarm() {
  ExecuteAlarm(state_.AlarmState);
}

void AlarmEngine::ExecuteAlarm(std::int64_t alarm_state) {
  // The local copy gives all steps the same answer and goes to the mail thread by value, as the
  // shared flag is cleared before this method ends.
  const bool silent = state_.SilentAlarm;
  const std::string key = AlarmStateKey(alarm_state);
  // A state without a reaction (the IP alarm switched off) sets nothing off.
  if (key.empty()) {
    // Cleared on this early way out too, or the next alarm would run silent.
    state_.SilentAlarm = false;
    return;
  }
  // An alarm in state 0 still gets its light, e-mails and recordings, but no speech and no
  // repeated warning.
  const bool armed = alarm_state == 1 || alarm_state == 2;
  if (armed && !silent) Contained([&] { Say(state_, "Alarm Triggered"); });
  if (!silent) {
    Contained([&] {
      const std::string id = Reaction(alarm_state).Attribute("setting");
      if (id.empty()) return;
      // Raised before the light is switched; a reaction without a setting leaves the dimmer as it
      // was.
      state_.Masterdimmer = 1.0;
      SwitchOn(id, 1.0);
    });
  }
  Contained([&] { StartEmails(Reaction(alarm_state), alarm_state, silent); });
  if (armed && !silent) Contained([&] { StartWarning(); });

  // Shared by the recordings and the notification's reply file, so their names begin alike. The
  // mail thread takes its own moment, so the stamp of its pictures can differ.
  const platform::LocalDateTime stamp = platform::LocalNow();
  Contained([&] {
    RecordingRun run;
    run.vlcloc = services_.GetPrefsValue ? services_.GetPrefsValue("vlcloc") : "";
    run.recdur = Reaction(alarm_state).Attribute("recdur");
    run.AlarmState = alarm_state;
    run.now = stamp;
    run.prefsFolder = services_.prefsFolder;
    const RecordingOutcome outcome = StartRecordings(state_, state_.AlarmXML, run);
    if (!silent && outcome.started > 0 && armed) Say(state_, "Remote video recording started");
  });
  // Stands outside the contained steps, so that a failure in one of them cannot leave the flag set
  // for the next alarm.
  state_.SilentAlarm = false;
  Contained([&] { SendNotification(stamp); });
}

xml::Node AlarmEngine::Reaction(std::int64_t alarm_state) const {
  const xml::Node actions = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "actions");
  const xml::Node reaction =
      actions ? actions.ElementAt(static_cast<std::size_t>(alarm_state)) : xml::Node();
  if (!reaction) throw std::runtime_error("the alarm store has no reaction for the state");
  return reaction;
}

// The factor reaches light settings only; a scenario starts without one. An action that was not
// supplied is passed over.
void AlarmEngine::SwitchOn(const std::string& id, double factor) {
  if (NamesLightSetting(id)) {
    if (actions_.ApplyLightSetting) actions_.ApplyLightSetting(id, factor);
  } else if (actions_.StartLumivantaLightScenario) {
    actions_.StartLumivantaLightScenario(id);
  }
}

void AlarmEngine::StartEmails(const xml::Node& reaction, std::int64_t alarm_state, bool silent) {
  if (core::Val(reaction.Attribute("alert")) <= 0) return;
  AlarmEmailThread* thread = state_.MyAlarmEmailThread.get();
  // A mailing still under way for an earlier alarm covers this one.
  if (thread == nullptr || thread->IsRunning()) return;
  // Both are set before Run because the run copies them at its start. The return above keeps them
  // from changing under a run in progress.
  thread->thisAlarmState = alarm_state;
  thread->thisSilentAlarm = silent;
  thread->Run();
}

void AlarmEngine::StartWarning() {
  AlarmSpeachTimer* timer = state_.MyAlarmSpeachTimer.get();
  // A warning already repeating goes on in its rhythm; its count is not reset.
  if (timer != nullptr && timer->GetMode() != platform::Timer::Mode::Multiple) {
    timer->SetMode(platform::Timer::Mode::Multiple);
  }
}

void AlarmEngine::SendNotification(const platform::LocalDateTime& stamp) {
  const xml::Node notification =
      XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "notification");
  if (!notification) return;
  const std::string url = notification.Attribute("url");
  if (url.empty()) return;
  const std::time_t now = platform::LocalNow().epoch;
  // Uses the current time, not the alarm's stamp. A request at second 1000 sets the limit to 1060:
  // at 1060 the next is still held back, at 1061 it goes out.
  if (state_.LastAlarmHTTPNotificationTime && now <= *state_.LastAlarmHTTPNotificationTime) return;
  state_.LastAlarmHTTPNotificationTime = now + kNotificationSeconds;

  const xml::Node root = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "LumivantaAlarm");
  const fs::path folder =
      AlarmFilesFolder(root ? root.Attribute("recloc") : "", services_.prefsFolder);
  std::error_code error;
  // The reply needs this folder, so without it no request is made, though the minute set above
  // still counts.
  if (!fs::is_directory(folder, error)) return;

  platform::HttpRequest request;
  request.url = url;
  request.output_file = folder / NotificationFileName(stamp);
  request.verify_certificates = true;
  request.ca_file = services_.NotificationCaFile;
  // The answer is written into the reply file and read by no one here.
  platform::HttpFetchAsync(loop_, std::move(request), [](platform::HttpResponse) {});
}

}  // namespace LumivantaModule
