// The names of the files an alarm writes into its folder, each led by the alarm's moment in
// file-name form (FileStamp): per camera, counted from 1, a video recording "<stamp>-<n>.mp4" and
// a picture "<stamp>-<n>.jpg"; once per alarm, the notification URL's reply
// "<stamp>_notification.txt".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace LumivantaModule {

std::string RecordingFileName(const platform::LocalDateTime& time, std::size_t camera);
std::string PictureFileName(const platform::LocalDateTime& time, std::size_t camera);
std::string NotificationFileName(const platform::LocalDateTime& time);

// True when `name` has one of those forms: the only files of the folder that belong to the alarm.
bool IsAlarmFileName(std::string_view name);

}  // namespace LumivantaModule
