/*
 * Starts alarm recordings against stub players and compares the exact argument vectors those
 * players received. Each test builds a camera store with Store and the facts of one alarm with
 * Run, passes both to StartRecordings, then waits for the stubs to write down their calls. An
 * AlarmRecorder carried from one start to the next holds the end of the current recording period,
 * so the order of starts matters within a test. Started processes run on their own, which is why
 * WaitForCalls comes before a look at the recorded calls.
 */
#include "alarm/recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "alarm/stub_programs.h"
#include "platform/files.h"

namespace LumivantaModule {
namespace {

using alarmtest::StubPrograms;
using Args = std::vector<std::string>;

// The effective user decides how a player starts: directly for an ordinary user, through runuser
// for root.
constexpr uid_t kUser = 1000;
constexpr uid_t kRoot = 0;

// The calendar fields and the epoch are set independently: the fields end up in the file name, the
// epoch decides the recording period. Tests can therefore move the period and still expect the
// same file name.
platform::LocalDateTime At(int hour, int minute, int second, std::time_t epoch) {
  platform::LocalDateTime time;
  time.year = 2026;
  time.month = 3;
  time.day = 3;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  time.epoch = epoch;
  return time;
}

class RecordingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stubs_.Add("cvlc");
    // The space in the name shows that a folder stored as a shell path still reaches the player
    // inside a single argument.
    folder_ = stubs_.Folder() / "My Recordings";
    std::filesystem::create_directory(folder_);
  }

  // Gate is recorded in states 0, 1 and 2, even with HA and A at "0"; Garden drops out in state 0
  // through DA="0". Short has a ten-character address and Option one that a player would read as
  // an option, so neither is expected in any state, whatever their flags.
  xml::Document Store(const std::string& recloc, const std::string& recusr = "") {
    xml::Document store = xml::Document::Parse(
        "<LumivantaAlarm><cams>"
        "<cam name=\"Gate\" vidURL=\"rtsp://10.77.0.2:554/live\" DA=\"1\" HA=\"0\" A=\"0\"/>"
        "<cam name=\"Short\" vidURL=\"rtsp://x/1\" DA=\"1\" HA=\"1\" A=\"1\"/>"
        "<cam name=\"Garden\" vidURL=\"http://10.77.0.3/s?a=1&amp;b=2 x;y\" DA=\"0\"/>"
        "<cam name=\"Option\" vidURL=\"--lua-intf=luaintf://x\" DA=\"1\" A=\"1\"/>"
        "</cams></LumivantaAlarm>");
    store.Root().SetAttribute("recloc", recloc);
    store.Root().SetAttribute("recusr", recusr);
    return store;
  }

  // The defaults describe an ordinary user's alarm at epoch 1000 with 60 seconds to record, so
  // that its period ends at 1060.
  RecordingRun Run(std::int64_t state, std::string recdur = "60", std::time_t epoch = 1000) {
    RecordingRun run;
    run.recdur = std::move(recdur);
    run.AlarmState = state;
    run.now = At(9, 5, 7, epoch);
    run.prefsFolder = stubs_.Folder() / "prefs";
    run.euid = kUser;
    return run;
  }

  Args Expected(const std::string& seconds, int position, const std::string& url,
                const std::filesystem::path& folder) {
    return {
        "-Idummy",
        "--run-time=" + seconds,
        "--sout",
        "file/mp4:" + (folder / ("20260303090507-" + std::to_string(position) + ".mp4")).string(),
        url,
        "vlc://quit"};
  }

  StubPrograms stubs_;
  std::filesystem::path folder_;
};

TEST_F(RecordingsTest, RecordsTheCamerasOfTheStateFromAnArgumentVector) {
  const std::string gate = "rtsp://10.77.0.2:554/live";
  const std::string garden = "http://10.77.0.3/s?a=1&b=2 x;y";
  struct Case {
    std::int64_t state;
    std::vector<std::pair<int, std::string>> recorded;  // position from 1, stream
  };
  // State -1 records nothing, yet the checks below still expect a player found and a period set.
  for (const Case& c : {Case{0, {{1, gate}}}, Case{1, {{1, gate}, {3, garden}}},
                        Case{2, {{1, gate}, {3, garden}}}, Case{-1, {}}}) {
    SCOPED_TRACE(c.state);
    // A new set for each case takes over PATH and has its own calls folder, so calls of an earlier
    // case are not counted here.
    StubPrograms stubs;
    stubs.Add("cvlc");
    AlarmRecorder recorder;
    const RecordingOutcome outcome =
        StartRecordings(recorder, Store(platform::ToShellPath(folder_)), Run(c.state));
    EXPECT_TRUE(outcome.player_found);
    EXPECT_EQ(outcome.started, static_cast<int>(c.recorded.size()));
    // One entry for each of the four stored cameras, whether or not it was recorded.
    EXPECT_EQ(recorder.sh.size(), 4u);
    // 1000 + 60, also when no camera was started.
    EXPECT_EQ(recorder.AlarmRecEnd, std::optional<std::time_t>(1060));
    ASSERT_TRUE(stubs.WaitForCalls(c.recorded.size()));
    std::vector<Args> calls;
    for (const auto& call : stubs.Calls()) calls.push_back(call.argv);
    std::vector<Args> expected;
    for (const auto& [position, url] : c.recorded) {
      expected.push_back(Expected("60", position, url, folder_));
    }
    // Several players start side by side and may record their calls in either order, so both lists
    // are sorted before they are compared.
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
  }
}

// A recording time of "60;touch pwned" counts as 60: just the leading number reaches the player's
// arguments.
TEST_F(RecordingsTest, PlayerFromThePreferenceAndSecondsAsANumber) {
  const std::filesystem::path player = stubs_.Folder() / "media player" / "vlc";
  std::filesystem::create_directory(player.parent_path());
  // The script carries the name it was added under, so this copy reports "player-stub" although
  // its file is called vlc. As cvlc is on PATH too, that name proves the preference won.
  std::filesystem::copy_file(stubs_.Add("player-stub"), player);
  std::filesystem::permissions(player, std::filesystem::perms::owner_all);
  RecordingRun run = Run(0, "60;touch pwned");
  run.vlcloc = platform::ToShellPath(player);
  AlarmRecorder recorder;
  EXPECT_EQ(StartRecordings(recorder, Store(platform::ToShellPath(folder_)), run).started, 1);
  ASSERT_TRUE(stubs_.WaitForCalls(1));
  EXPECT_EQ(stubs_.Calls()[0].argv, Expected("60", 1, "rtsp://10.77.0.2:554/live", folder_));
  EXPECT_EQ(stubs_.Calls()[0].program, "player-stub");

  EXPECT_EQ(ResolveMediaPlayer(run.vlcloc), player.string());
  // A preferred player that does not exist falls back to cvlc.
  EXPECT_EQ(ResolveMediaPlayer("/no/such/player"), "cvlc");
}

TEST_F(RecordingsTest, NothingWithoutAPlayerOrRecordingTime) {
  AlarmRecorder recorder;
  const xml::Document store = Store(platform::ToShellPath(folder_));
  EXPECT_EQ(StartRecordings(recorder, store, Run(2, "0")).started, 0);
  // A start that records nothing for lack of time or of a player leaves no period behind, so it
  // cannot hold back the next alarm.
  EXPECT_FALSE(recorder.AlarmRecEnd);
  // The stub folder is the whole PATH, so removing this file leaves no player to be found.
  std::filesystem::remove(stubs_.Folder() / "bin" / "cvlc");
  const RecordingOutcome outcome = StartRecordings(recorder, store, Run(2));
  EXPECT_FALSE(outcome.player_found);
  EXPECT_FALSE(recorder.AlarmRecEnd);
  EXPECT_TRUE(stubs_.Calls().empty());
}

// The end second still belongs to the period: with an end of 1060, an alarm at 1060 starts nothing
// and does not extend it, while one at 1061 starts anew and ends at 1061 + 300 = 1361.
TEST_F(RecordingsTest, OnePeriodAtATime) {
  AlarmRecorder recorder;
  const xml::Document store = Store(platform::ToShellPath(folder_));
  EXPECT_EQ(StartRecordings(recorder, store, Run(0, "60", 1000)).started, 1);
  EXPECT_EQ(StartRecordings(recorder, store, Run(0, "300", 1060)).started, 0);
  EXPECT_EQ(recorder.AlarmRecEnd, std::optional<std::time_t>(1060));
  EXPECT_EQ(StartRecordings(recorder, store, Run(0, "300", 1061)).started, 1);
  EXPECT_EQ(recorder.AlarmRecEnd, std::optional<std::time_t>(1361));
  EXPECT_TRUE(stubs_.WaitForCalls(2));
}

// A recording time beyond any clock still records, and its period outlasts the next alarm.
TEST_F(RecordingsTest, HugeRecordingTimeIsAVeryLongPeriod) {
  AlarmRecorder recorder;
  const xml::Document store = Store(platform::ToShellPath(folder_));
  // The moment that the calendar fields in Run name, read as UTC. The recording time has twenty
  // digits, more than 64 bits can hold, so adding it must not wrap to an end before now.
  const std::time_t now = 1'772'528'707;
  EXPECT_EQ(StartRecordings(recorder, store, Run(0, "99999999999999999999", now)).started, 1);
  ASSERT_TRUE(recorder.AlarmRecEnd);
  EXPECT_GT(*recorder.AlarmRecEnd, now);
  EXPECT_EQ(StartRecordings(recorder, store, Run(0, "60", now + 1)).started, 0);
  EXPECT_TRUE(stubs_.WaitForCalls(1));
}

// The preference folder is not created by this fixture; what is compared is the path given to the
// player.
TEST_F(RecordingsTest, EmptyFolderMeansThePreferenceFolder) {
  AlarmRecorder recorder;
  EXPECT_EQ(StartRecordings(recorder, Store(""), Run(0)).started, 1);
  ASSERT_TRUE(stubs_.WaitForCalls(1));
  EXPECT_EQ(stubs_.Calls()[0].argv,
            Expected("60", 1, "rtsp://10.77.0.2:554/live", stubs_.Folder() / "prefs"));
}

TEST_F(RecordingsTest, AsRootTheRecordingRunsAsTheRecordingUser) {
  // This stub records its call and then runs the command after "--", so one start as root shows up
  // as two calls: runuser, then cvlc.
  stubs_.Add("runuser", StubPrograms::Kind::kExecAfterDashes);
  AlarmRecorder recorder;
  RecordingRun run = Run(0);
  run.euid = kRoot;
  // As root, an unknown or empty recording user means no recording at all, instead of a player
  // running as root by default.
  EXPECT_EQ(StartRecordings(recorder, Store(platform::ToShellPath(folder_), "no-such-user-lv"), run)
                .started,
            0);
  EXPECT_EQ(StartRecordings(recorder, Store(platform::ToShellPath(folder_), ""), run).started, 0);
  EXPECT_EQ(
      StartRecordings(recorder, Store(platform::ToShellPath(folder_), "root"), Run(0, "60", 2000))
          .started,
      1);
  ASSERT_TRUE(stubs_.WaitForCalls(1));  // so the calls' order is certain
  // The start before this one set the period's end to 2000 + 60 = 2060, so a later time is needed
  // for another start.
  run.now.epoch = 3000;
  EXPECT_EQ(StartRecordings(recorder, Store(platform::ToShellPath(folder_), "root"), run).started,
            1);
  ASSERT_TRUE(stubs_.WaitForCalls(3));
  const auto calls = stubs_.Calls();
  const Args player = Expected("60", 1, "rtsp://10.77.0.2:554/live", folder_);
  Args runuser = {"-u", "root", "--", "cvlc"};
  runuser.insert(runuser.end(), player.begin(), player.end());
  EXPECT_EQ(calls[0].program, "cvlc");  // not root: started directly
  EXPECT_EQ(calls[0].argv, player);
  EXPECT_EQ(calls[1].program, "runuser");
  EXPECT_EQ(calls[1].argv, runuser);
  EXPECT_EQ(calls[2].program, "cvlc");
  EXPECT_EQ(calls[2].argv, player);

  // An empty prefix means the player is started directly, and no value means it must not be
  // started.
  EXPECT_EQ(RecordingUserPrefix("root", kUser), Args{});
  EXPECT_EQ(RecordingUserPrefix("no-such-user-lv", kRoot), std::nullopt);
}

// The scheme has to stand at the very beginning and be non-empty, with letters, "+", "." and "-"
// accepted before "://". An address starting with "-" is refused even if a stream address follows,
// since the player would take it for an option.
TEST(StreamAddress, OnlySchemeAddressesReachThePlayer) {
  EXPECT_TRUE(IsStreamAddress("rtsp://10.0.0.2/live"));
  EXPECT_TRUE(IsStreamAddress("http+x.y-z://a"));
  EXPECT_FALSE(IsStreamAddress("--lua-intf=x://a"));
  EXPECT_FALSE(IsStreamAddress("-Irc rtsp://a"));
  EXPECT_FALSE(IsStreamAddress("://a"));
  EXPECT_FALSE(IsStreamAddress("/tmp/file.mp4"));
}

}  // namespace
}  // namespace LumivantaModule
