// The recordings of an alarm: one media-player process per camera stream, detached from the
// daemon, run from an argument vector.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alarm_module_parts.h"
#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace LumivantaModule {

// The media player: the preference `vlcloc` (a path in shell notation) when it names an
// executable file, else "cvlc" or "vlc" when the PATH has it; nullopt when there is none.
std::optional<std::string> ResolveMediaPlayer(std::string_view vlcloc);

// One recording: the player without its interface writes `seconds` of the stream as MP4 into
// `file` and quits.
std::vector<std::string> RecordingCommand(const std::string& player, std::int64_t seconds,
                                          const std::filesystem::path& file,
                                          const std::string& stream_url);

// What goes in front of a recording's argument vector: nothing when the daemon (effective user
// `euid`) is not root; as root, runuser to the user `recusr`, or nullopt (record nothing) when
// that user does not exist.
std::optional<std::vector<std::string>> RecordingUserPrefix(std::string_view recusr, uid_t euid);

// True for an address of the form scheme "://" rest, so that no stored stream address can be
// read by the player as one of its options.
bool IsStreamAddress(std::string_view url);

struct RecordingRun {
  std::string vlcloc;       // the preference, as stored
  std::string recdur;       // the state's recording time in seconds, as stored
  std::int64_t AlarmState;  // the state the alarm runs in
  platform::LocalDateTime now;
  // Where recordings go when the alarm store names no recording folder.
  std::filesystem::path prefsFolder;
  uid_t euid = ::geteuid();
};

struct RecordingOutcome {
  bool player_found = false;
  int started = 0;  // recordings started
};

// Starts one recording per camera of the alarm store whose stream address is longer than 10
// characters, in the home-armed and armed states every such camera and in the disarmed state
// only those marked "1" in DA; nothing while `recorder`'s recording period runs or when the
// state records for 0 seconds. Each file is the run's stamp, "-", the camera's position counted
// from 1 and ".mp4" in the recording folder.
RecordingOutcome StartRecordings(AlarmRecorder& recorder, const xml::Document& alarm_xml,
                                 const RecordingRun& run);

}  // namespace LumivantaModule
