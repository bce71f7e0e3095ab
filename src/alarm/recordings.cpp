/*
 * Builds and starts the player processes that record camera streams. StartRecordings first checks
 * what can rule out a whole run (player, store, duration, a period still running), then joins the
 * user prefix and the player command into one argument vector per camera. The recorder carries
 * state between runs: the end of the current period and one process slot per camera position.
 */
#include "alarm/recordings.h"

#include <pwd.h>

#include <vector>

#include "alarm/alarm_files.h"
#include "alarm/alarm_properties.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/files.h"

namespace LumivantaModule {
namespace fs = std::filesystem;

namespace {

// getpwnam_r returns 0 with a null result for an unknown name; an error, such as an entry too
// large for the buffer, also counts as no user.
bool UserExists(const std::string& name) {
  if (name.empty()) return false;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

}  // namespace

std::optional<std::string> ResolveMediaPlayer(std::string_view vlcloc) {
  if (!vlcloc.empty()) {
    const fs::path player = platform::FromShellPath(vlcloc);
    if (platform::ProgramExists(player.string())) return player.string();
  }
  for (const char* program : {"cvlc", "vlc"}) {
    if (platform::ProgramExists(program)) return std::string(program);
  }
  return std::nullopt;
}

std::vector<std::string> RecordingCommand(const std::string& player, std::int64_t seconds,
                                          const fs::path& file, const std::string& stream_url) {
  return {player,
          "-Idummy",
          "--run-time=" + std::to_string(seconds),
          "--sout",
          "file/mp4:" + file.string(),
          stream_url,
          "vlc://quit"};
}

std::optional<std::vector<std::string>> RecordingUserPrefix(std::string_view recusr, uid_t euid) {
  // An empty vector means the command runs as it is, unlike nullopt, which stops the recordings.
  if (euid != 0) return std::vector<std::string>{};
  const std::string user(recusr);
  if (!UserExists(user)) return std::nullopt;
  const std::string runuser = platform::ProgramExists("runuser") ? "runuser" : "/usr/sbin/runuser";
  // The "--" ends runuser's own options, so "-Idummy" and the rest reach the player.
  return std::vector<std::string>{runuser, "-u", user, "--"};
}

bool IsStreamAddress(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

RecordingOutcome StartRecordings(AlarmRecorder& recorder, const xml::Document& alarm_xml,
                                 const RecordingRun& run) {
  std::vector<platform::BackgroundProcess>& sh = recorder.sh;
  std::optional<std::time_t>& AlarmRecEnd = recorder.AlarmRecEnd;
  RecordingOutcome outcome;
  const std::optional<std::string> player = ResolveMediaPlayer(run.vlcloc);
  if (!player) return outcome;
  outcome.player_found = true;
  const xml::Node root = XMLHelper::FindNodeNameInXMLDocument(alarm_xml, "LumivantaAlarm");
  if (!root) return outcome;
  const std::int64_t seconds = WholeVal(run.recdur);
  if (seconds <= 0) return outcome;
  // The end second still counts as running: with an end of 1060, a call at 1060 starts nothing and
  // one at 1061 can record.
  if (AlarmRecEnd && run.now.epoch <= *AlarmRecEnd) return outcome;
  const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(alarm_xml, "cams");
  if (!cams) return outcome;

  if (sh.size() != cams.ElementCount()) sh.resize(cams.ElementCount());
  const std::optional<std::vector<std::string>> prefix =
      RecordingUserPrefix(root.Attribute("recusr"), run.euid);
  const fs::path folder = AlarmFilesFolder(root.Attribute("recloc"), run.prefsFolder);
  const std::string key = AlarmStateKey(run.AlarmState);
  for (std::size_t i = 0; prefix && i < cams.ElementCount(); ++i) {
    const xml::Node cam = cams.ElementAt(i);
    const std::string url = cam.Attribute("vidURL");
    const bool active = !key.empty() && core::Val(cam.Attribute(key)) == 1;
    if (url.size() <= 10 || !(active || run.AlarmState > 0) || !IsStreamAddress(url)) continue;
    std::vector<std::string> argv = *prefix;
    // Skipped cameras keep their position, so when only the first and third record, the files are
    // numbered 1 and 3.
    const fs::path file = folder / RecordingFileName(run.now, i + 1);
    for (std::string& part : RecordingCommand(*player, seconds, file, url)) {
      argv.push_back(std::move(part));
    }
    if (i >= sh.size()) sh.resize(i + 1);
    if (sh[i].Start(argv)) ++outcome.started;
  }
  // Set even when no process started, so the next call waits out the period too: 1000 plus 60
  // seconds gives 1060.
  AlarmRecEnd = run.now.epoch + seconds;
  return outcome;
}

}  // namespace LumivantaModule
