// The names of the alarm's files and the one test that tells them from any other file.
#include "alarm/alarm_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace LumivantaModule;

TEST(AlarmFilesTest, TheNamesTheAlarmWritesAreItsOwnAndNoOthers) {
  const platform::LocalDateTime moment{
      .year = 2024, .month = 3, .day = 3, .hour = 9, .minute = 5, .second = 7};
  // Each part of the date and time is padded to its width, so 9:05:07 gives 090507, while the
  // number after the dash is written as it is.
  EXPECT_EQ(RecordingFileName(moment, 12), "20240303090507-12.mp4");
  EXPECT_EQ(PictureFileName(moment, 1), "20240303090507-1.jpg");
  EXPECT_EQ(NotificationFileName(moment), "20240303090507_notification.txt");
  for (const std::string& written :
       {RecordingFileName(moment, 12), PictureFileName(moment, 1), NotificationFileName(moment)})
    EXPECT_TRUE(IsAlarmFileName(written)) << written;

  // The stamp needs exactly 14 digits (13 and 15 are refused), the number may not begin with 0,
  // the ending is lower case, and the whole name has to match, so a leading dot, a .part ending or
  // a folder fails.
  for (const char* other : {"", "notes.txt", "20240303090507-1.mp4.part", ".20240303090507-1.mp4",
                            "20240303090507-.mp4", "20240303090507-0.jpg", "20240303090507-01.jpg",
                            "20240303090507-1.MP4", "20240303090507-1.txt", "2024030309050-1.mp4",
                            "202403030905071-1.mp4", "20240303090507_notification.txt.bak",
                            "20240303090507-1_notification.txt", "2024030309050x-1.jpg",
                            "20240303090507-1/x.mp4", "20240303090507"})
    EXPECT_FALSE(IsAlarmFileName(other)) << other;
}

}  // namespace
