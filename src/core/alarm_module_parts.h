// The alarm's groups of module properties, data only: the module state derives from them so that
// their members read as the module's own, and the alarm subsystem works on them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace LumivantaModule {

// Properties of the module that the alarm e-mail thread and the camera monitor read and write.
struct AlarmProperties {
  // Who or what set the last alarm off, quoted by the alarm e-mails.
  std::string AlarmTriggerer;
  // The moment (seconds since 1970) after which the next notification e-mail may go out.
  std::optional<std::time_t> LastAlarmEmailTime;
  // Snapshot answers received into files since it was last set to 0.
  std::int64_t GetPicSock1Counter = 0;
  // Microsecond-clock deadline of the snapshot wait.
  double GetPicSock1Timeout = 0;
  // The number of off-line cameras minus 1 at the last change; -1: none off-line.
  std::int64_t LastSabotagedCount = -1;
};

// The speech switch and the latest utterance (alarm/speech.h speaks through them).
struct Speaker {
  // While it is off nothing is spoken.
  bool Speak = false;
  // A new utterance lets the previous one go on rather than cutting it off.
  platform::BackgroundProcess SayShell;
};

// The alarm's recordings (alarm/recordings.h starts them).
struct AlarmRecorder {
  // One slot per camera position.
  std::vector<platform::BackgroundProcess> sh;
  // End of the current recording period (seconds since 1970); unset: none yet.
  std::optional<std::time_t> AlarmRecEnd;
};

}  // namespace LumivantaModule
