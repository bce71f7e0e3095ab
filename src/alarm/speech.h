// Speech through the host's speech synthesis, and the spoken warning of a running alarm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/alarm_module_parts.h"
#include "platform/process.h"
#include "platform/timer.h"

namespace LumivantaModule {

enum class Voice { kMale, kFemale };

// The speech program's argument vector for a voice: "say" with Alex or Victoria where the host
// has it, else espeak-ng with an English male or female voice reading standard input; empty when
// neither exists. The text never goes into it, so no character of it can become an option.
std::vector<std::string> SpeechCommand(Voice voice);

// Speaks `text` in the background through `speaker`, with the male or the female voice, while
// its speech switch is on. Never throws: a host without speech stays silent.
void Say(Speaker& speaker, std::string_view text);
void SayF(Speaker& speaker, std::string_view text);

// Repeats the intruder warning every 5.5 seconds while switched on, and switches itself off,
// resetting its counter, after the 21st warning.
class AlarmSpeachTimer : public platform::Timer {
 public:
  static constexpr int kPeriodMilliseconds = 5500;
  static constexpr std::int64_t kWarnings = 21;
  static constexpr const char* kWarning =
      "Intruder Alarm, Leave Immediately! The Police Are Coming.";

  // Made off, with its period.
  AlarmSpeachTimer(platform::EventLoop& loop, Speaker& speaker);

  // Warnings spoken since the counter was last reset.
  std::int64_t AlarmSpeachTimerCounter = 0;

  void AlarmSpeachTimer_Action();

 private:
  Speaker& speaker_;
};

}  // namespace LumivantaModule
