#include "alarm/speech.h"

namespace LumivantaModule {

std::vector<std::string> SpeechCommand(Voice voice) {
  const bool male = voice == Voice::kMale;
  // Both read the text from standard input when it is not on the command line.
  if (platform::ProgramExists("say")) return {"say", "-v", male ? "Alex" : "Victoria"};
  if (platform::ProgramExists("espeak-ng")) {
    return {"espeak-ng", "-v", male ? "en+m3" : "en+f3", "--stdin"};
  }
  return {};
}

namespace {

void Utter(Speaker& speaker, Voice voice, std::string_view text) {
  if (!speaker.Speak) return;
  try {
    const std::vector<std::string> command = SpeechCommand(voice);
    if (command.empty()) return;
    speaker.SayShell.Start(command, std::string(text));
  } catch (...) {
    // Speech is a courtesy: whatever fails here must not stop what the caller does next.
  }
}

}  // namespace

void Say(Speaker& speaker, std::string_view text) {
  Utter(speaker, Voice::kMale, text);
}

void SayF(Speaker& speaker, std::string_view text) {
  Utter(speaker, Voice::kFemale, text);
}

AlarmSpeachTimer::AlarmSpeachTimer(platform::EventLoop& loop, Speaker& speaker)
    : platform::Timer(loop), speaker_(speaker) {
  SetPeriod(kPeriodMilliseconds);
  Action = [this] { AlarmSpeachTimer_Action(); };
}

void AlarmSpeachTimer::AlarmSpeachTimer_Action() {
  SayF(speaker_, kWarning);
  // Counted whether or not the speech started, so the warnings always end.
  ++AlarmSpeachTimerCounter;
  if (AlarmSpeachTimerCounter >= kWarnings) {
    SetMode(Mode::Off);
    AlarmSpeachTimerCounter = 0;
  }
}

}  // namespace LumivantaModule
