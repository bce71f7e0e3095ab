/*
 * Makes the names of an alarm's files and recognises them again. The makers put the stamp in front
 * of a camera number or a fixed ending, and IsAlarmFileName takes a name apart by the same
 * pattern, so a change to one side has to be made on the other.
 */
#include "alarm/alarm_files.h"

#include <algorithm>

#include "alarm/time_stamps.h"

namespace LumivantaModule {

namespace {

constexpr std::string_view kNotificationEnd = "_notification.txt";

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string CameraFileName(const platform::LocalDateTime& time, std::size_t camera,
                           std::string_view extension) {
  return FileStamp(time) + "-" + std::to_string(camera) + std::string(extension);
}

}  // namespace

std::string RecordingFileName(const platform::LocalDateTime& time, std::size_t camera) {
  return CameraFileName(time, camera, ".mp4");
}

std::string PictureFileName(const platform::LocalDateTime& time, std::size_t camera) {
  return CameraFileName(time, camera, ".jpg");
}

std::string NotificationFileName(const platform::LocalDateTime& time) {
  return FileStamp(time) + std::string(kNotificationEnd);
}

bool IsAlarmFileName(std::string_view name) {
  constexpr std::size_t kStampLength = 14;  // yyyyMMddHHmmss
  if (name.size() <= kStampLength || !AllDigits(name.substr(0, kStampLength))) return false;
  const std::string_view rest = name.substr(kStampLength);
  if (rest == kNotificationEnd) return true;
  if (!rest.starts_with('-') || !(rest.ends_with(".mp4") || rest.ends_with(".jpg"))) return false;
  // Drops the dash and the four characters of the ending: "-12.mp4" has 7 characters, and 7 - 5
  // leaves "12". The tests above guarantee at least 5.
  const std::string_view camera = rest.substr(1, rest.size() - 5);
  // AllDigits refuses empty text, so front() has a character to read.
  return AllDigits(camera) && camera.front() != '0';
}

}  // namespace LumivantaModule
