/*
 * Checks which speech program is chosen, how text reaches it, and how the intruder warning
 * repeats. SpeechCommand looks for a program on PATH, which the stubs replace, and Say and SayF
 * start that command with the text on standard input when the speaker's Speak is on.
 * AlarmSpeachTimer speaks through the same Speaker on an event loop until its counter runs out.
 */
#include "alarm/speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "alarm/stub_programs.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using alarmtest::StubPrograms;
using Args = std::vector<std::string>;

// The stubs are added one after another to show the ranking: once say joins espeak-ng on PATH, say
// wins.
TEST(SpeechCommand, PrefersSayWithItsVoicesThenEspeakNgThenNothing) {
  StubPrograms stubs;
  EXPECT_TRUE(SpeechCommand(Voice::kMale).empty());
  stubs.Add("espeak-ng");
  EXPECT_EQ(SpeechCommand(Voice::kMale), (Args{"espeak-ng", "-v", "en+m3", "--stdin"}));
  EXPECT_EQ(SpeechCommand(Voice::kFemale), (Args{"espeak-ng", "-v", "en+f3", "--stdin"}));
  stubs.Add("say");
  EXPECT_EQ(SpeechCommand(Voice::kMale), (Args{"say", "-v", "Alex"}));
  EXPECT_EQ(SpeechCommand(Voice::kFemale), (Args{"say", "-v", "Victoria"}));
}

TEST(Speaker, HostileTextIsSpokenLiterallyAndRunsNothing) {
  for (const char* program : {"espeak-ng", "say"}) {
    SCOPED_TRACE(program);
    StubPrograms stubs;
    stubs.Add(program);
    // Stays empty only if no text was run by a shell or taken as an argument: the stubs create the
    // file that a "-w" or "-o" argument names.
    const std::filesystem::path victim = stubs.Folder() / "victim";
    std::filesystem::create_directory(victim);
    const std::string v = victim.string();
    const std::vector<std::string> texts = {
        "It's \"quoted\" 'twice'", "$(touch " + v + "/dollar)",   "-w" + v + "/written.wav",
        "-o" + v + "/output.aiff", "; touch " + v + "/semicolon", "`touch " + v + "/backtick`",
    };
    Speaker speaker;
    speaker.Speak = true;
    for (const std::string& text : texts) Say(speaker, text);
    ASSERT_TRUE(stubs.WaitForCalls(texts.size()));
    const Args command = SpeechCommand(Voice::kMale);
    std::vector<std::string> spoken;
    for (const auto& call : stubs.Calls()) {
      EXPECT_EQ(call.program, program);
      // The stub leaves out the program's name, so the first element is skipped. Equal arguments
      // show that the text came through standard input alone.
      EXPECT_EQ(call.argv, Args(command.begin() + 1, command.end()));
      spoken.push_back(call.input);
    }
    // The programs may overlap, so the order of the calls need not be that of the texts.
    std::sort(spoken.begin(), spoken.end());
    std::vector<std::string> expected = texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(spoken, expected);
    EXPECT_TRUE(std::filesystem::is_empty(victim));
  }
}

// Speak is not set here, so this also fixes its default as off.
TEST(Speaker, SilentWhileSpeechIsOff) {
  StubPrograms stubs;
  stubs.Add("espeak-ng");
  Speaker speaker;
  Say(speaker, "Alarm Triggered");
  SayF(speaker, "Alarm Triggered");
  EXPECT_EQ(speaker.SayShell.Pid(), -1);
  // Gives a program started by mistake time to record its call before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(stubs.Calls().empty());
}

TEST(Speaker, FemaleVoiceForSayF) {
  StubPrograms stubs;
  stubs.Add("espeak-ng");
  Speaker speaker;
  speaker.Speak = true;
  SayF(speaker, "Lumivanta is Armed");
  ASSERT_TRUE(stubs.WaitForCalls(1));
  EXPECT_EQ(stubs.Calls()[0].argv, (Args{"-v", "en+f3", "--stdin"}));
  EXPECT_EQ(stubs.Calls()[0].input, "Lumivanta is Armed");
}

// With speech on, the warnings are 21 less the counter's start: 0 gives 21, 10 gives 11.
struct WarningCase {
  bool speak;
  std::int64_t counter_before;
  std::size_t warnings;
};

// With speech off the timer still counts to its end, turns itself off and resets the counter; it
// just says nothing.
TEST(AlarmSpeachTimer, WarnsUpToTwentyOneTimesThenStopsAndResets) {
  for (const WarningCase& c :
       {WarningCase{true, 0, 21}, WarningCase{true, 10, 11}, WarningCase{false, 0, 0}}) {
    SCOPED_TRACE(c.counter_before);
    StubPrograms stubs;
    stubs.Add("espeak-ng");
    platform::EventLoop loop(2);
    loop.Start();
    Speaker speaker;
    speaker.Speak = c.speak;
    AlarmSpeachTimer timer(loop, speaker);
    EXPECT_EQ(timer.Period(), 5500);
    EXPECT_EQ(timer.GetMode(), platform::Timer::Mode::Off);
    // At the normal 5500 ms, 21 warnings would take almost two minutes.
    timer.SetPeriod(15);
    {
      platform::ModuleLock lock;
      // Set before the mode, because the timer begins to count once it leaves Off.
      timer.AlarmSpeachTimerCounter = c.counter_before;
      timer.SetMode(platform::Timer::Mode::Multiple);
      ASSERT_TRUE(
          platform::WaitUntil([&] { return timer.GetMode() == platform::Timer::Mode::Off; }, 10s));
      EXPECT_EQ(timer.AlarmSpeachTimerCounter, 0);
    }
    ASSERT_TRUE(stubs.WaitForCalls(c.warnings));
    // When no warnings are expected the wait above returns at once, so this pause is what would
    // reveal a stray one.
    std::this_thread::sleep_for(100ms);  // no warning after the last
    const auto calls = stubs.Calls();
    ASSERT_EQ(calls.size(), c.warnings);
    for (const auto& call : calls) {
      EXPECT_EQ(call.argv, (Args{"-v", "en+f3", "--stdin"}));
      EXPECT_EQ(call.input, "Intruder Alarm, Leave Immediately! The Police Are Coming.");
    }
    loop.Stop();
  }
}

}  // namespace
}  // namespace LumivantaModule
