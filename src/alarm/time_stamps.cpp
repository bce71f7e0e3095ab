/*
 * Turns an alarm's local time into text: file names share the stamp that RecordTime makes, and the
 * e-mail form pads its fields with zeros.
 */
#include "alarm/time_stamps.h"

#include <cstdio>

#include "core/record_id.h"

namespace LumivantaModule {

std::string FileStamp(const platform::LocalDateTime& time) {
  return RecordTime(time);
}

std::string TextStamp(const platform::LocalDateTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d @ %02d:%02d.%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

}  // namespace LumivantaModule
