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

void Speaker::Say(std::string_view text) {
  Utter(Voice::kMale, text);
}

void Speaker::SayF(std::string_view text) {
  Utter(Voice::kFemale, text);
}

void Speaker::Utter(Voice voice, std::string_view text) {
  if (!Speak) return;
  try {
    const std::vector<std::string> command = SpeechCommand(voice);
    if (command.empty()) return;
    SayShell.Start(command, std::string(text));
  } catch (...) {
    // Speech is a courtesy: whatever fails here must not stop what the caller does next.
  }
}

AlarmSpeachTimer::AlarmSpeachTimer(platform::EventLoop& loop, Speaker& speaker)
    : platform::Timer(loop), speaker_(speaker) {
  SetPeriod(kPeriodMilliseconds);
  Action = [this] { AlarmSpeachTimer_Action(); };
}

void AlarmSpeachTimer::AlarmSpeachTimer_Action() {
  speaker_.SayF(kWarning);
  // Counted whether or not the speech started, so the warnings always end.
  ++AlarmSpeachTimerCounter;
  if (AlarmSpeachTimerCounter >= kWarnings) {
    SetMode(Mode::Off);
    AlarmSpeachTimerCounter = 0;
  }
}

}  // namespace LumivantaModule
