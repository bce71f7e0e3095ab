#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempFolder;

// True once `pid` has ended and been reaped (a zombie still counts as not gone).
bool Gone(pid_t pid) {
  const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
  std::ifstream in(stat);
  // A process reaped between the open and the read fails the read (ESRCH): it is gone too.
  try {
    std::string content((std::istreambuf_iterator<char>(in)), {});
    return content.empty();
  } catch (const std::exception&) {
    return true;
  }
}

// A signal's default action for a scope; the action found is restored at the end.
class SignalDefault {
 public:
  explicit SignalDefault(int signal) : signal_(signal) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_, &default_action, &found_);
  }
  ~SignalDefault() { ::sigaction(signal_, &found_, nullptr); }
  SignalDefault(const SignalDefault&) = delete;
  SignalDefault& operator=(const SignalDefault&) = delete;

 private:
  int signal_;
  struct sigaction found_ {};
};

bool EventuallyGone(pid_t pid) {
  return testsupport::Eventually([pid] { return Gone(pid); });
}

bool EventuallyExists(const fs::path& file) {
  return testsupport::Eventually([&file] { return fs::exists(file); });
}

// The first line a program writes to `file`, once it is whole: the shell creates the file before
// it writes to it. Empty when none comes.
std::string EventualLine(const fs::path& file) {
  std::string content;
  testsupport::Eventually([&] {
    std::error_code missing;
    if (!fs::exists(file, missing)) return false;
    content = ReadFile(file);
    return content.find('\n') != std::string::npos;
  });
  return content.substr(0, content.find('\n'));
}

TEST(RunProcess, CollectsOutputOfBothStreamsAndTheExitStatus) {
  const ProcessResult result = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, "out\nerr\n");

  const ProcessResult killed = RunProcess({"sh", "-c", "kill -9 $$"});
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.exit_status, 128 + SIGKILL);
}

// A program gets its three streams and nothing else of the daemon's: a listening socket it kept
// would hold the daemon's port past its end.
TEST(RunProcess, AProgramInheritsNoDescriptorButItsStreams) {
  const UniqueFd kept(::dup2(STDIN_FILENO, 100));  // without close-on-exec
  ASSERT_TRUE(kept.Valid());
  const ProcessResult result =
      RunProcess({"sh", "-c", "[ -e /proc/self/fd/100 ] && echo inherited || echo closed"});
  EXPECT_EQ(result.output, "closed\n");
  const ProcessResult streams = RunProcess({"sh", "-c", "cat; echo err >&2"}, "in\n");
  EXPECT_EQ(streams.output, "in\nerr\n");
}

TEST(RunProcess, PassesArgumentsAndInputLiterally) {
  TempFolder folder;
  const std::string marker = (folder / "touched").string();
  const std::string texts[] = {
      "it's \"quoted\" & ; | > out",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "-n",
      "--help",
      "line one\nline two\n",
      "Zürich \xe2\x9c\x93 \\ backslash",
  };
  for (const std::string& text : texts) {
    const ProcessResult as_argument = RunProcess({"printf", "%s", text});
    EXPECT_EQ(as_argument.output, text);
    const ProcessResult as_input = RunProcess({"cat"}, text);
    EXPECT_EQ(as_input.output, text);
    EXPECT_EQ(as_input.exit_status, 0);
  }
  EXPECT_FALSE(fs::exists(marker));
  // Without input the program reads an empty standard input instead of waiting forever.
  EXPECT_EQ(RunProcess({"cat"}).output, "");
  EXPECT_EQ(RunProcess({"cat"}, std::string()).output, "");
}

TEST(RunProcess, LargeInputAndOutputDoNotDeadlock) {
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  const ProcessResult echoed = RunProcess({"cat"}, big);
  EXPECT_EQ(echoed.output.size(), big.size());
  EXPECT_TRUE(echoed.output == big);

  // A program that stops reading early: the rest of the input is dropped, the daemon lives on,
  // though SIGPIPE would end it (a test before may have left it ignored).
  const SignalDefault pipe_ends_the_process(SIGPIPE);
  const ProcessResult early = RunProcess({"sh", "-c", "exec 0<&-; echo done"}, big);
  EXPECT_TRUE(early.started);
  EXPECT_EQ(early.output, "done\n");
  EXPECT_EQ(early.exit_status, 0);
}

TEST(RunProcess, MissingProgramIsNotStarted) {
  TempFolder folder;
  WriteFileAtomic(folder / "not-executable", "#!/bin/sh\necho hi\n");
  const std::vector<std::vector<std::string>> cases = {
      {"no-such-program-lumivanta"},
      {"/nonexistent/folder/program"},
      {(folder / "not-executable").string()},
      {folder.Path().string()},
      {""},
      {},
  };
  for (const auto& argv : cases) {
    const ProcessResult result = RunProcess(argv, std::string("input"));
    EXPECT_FALSE(result.started) << (argv.empty() ? "(empty)" : argv[0]);
    BackgroundProcess background;
    EXPECT_FALSE(background.Start(argv));
    EXPECT_FALSE(background.IsRunning());
  }
}

TEST(ProgramExists, LooksOnThePath) {
  TempFolder folder;
  WriteFileAtomic(folder / "tool", "#!/bin/sh\n", fs::perms::owner_all);
  WriteFileAtomic(folder / "plain", "x");
  testsupport::ScopedEnv path("PATH", (folder.Path().string() + ":/usr/bin:/bin").c_str());
  EXPECT_TRUE(ProgramExists("sh"));
  EXPECT_TRUE(ProgramExists("tool"));
  EXPECT_TRUE(ProgramExists("/bin/sh"));
  EXPECT_FALSE(ProgramExists("plain"));
  EXPECT_FALSE(ProgramExists((folder / "plain").string()));
  EXPECT_FALSE(ProgramExists(folder.Path().string()));
  EXPECT_FALSE(ProgramExists("no-such-program-lumivanta"));
  EXPECT_FALSE(ProgramExists(""));
}

TEST(BackgroundProcess, RunsUntilStoppedAndIsReaped) {
  TempFolder folder;
  BackgroundProcess process;
  // The shell's own child shows that Stop ends the program's whole group; it outlives the test's
  // wait for its end, so only the stop ends it in time.
  ASSERT_TRUE(process.Start(
      {"sh", "-c", "sleep 600 & echo $! > \"$0\"; wait", (folder / "child").string()}));
  EXPECT_GT(process.Pid(), 0);
  EXPECT_TRUE(process.IsRunning());
  const std::string child_line = EventualLine(folder / "child");
  ASSERT_FALSE(child_line.empty());
  const pid_t child = std::stoi(child_line);
  const auto before = std::chrono::steady_clock::now();
  process.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(process.IsRunning());
  EXPECT_TRUE(Gone(process.Pid()));
  EXPECT_TRUE(EventuallyGone(child));
  process.Stop();  // stopping twice is harmless
}

TEST(BackgroundProcess, ProgramThatIgnoresTerminationIsKilled) {
  TempFolder folder;
  BackgroundProcess process;
  // The file says the trap is set, so the stop really meets a program that ignores TERM.
  ASSERT_TRUE(process.Start({"sh", "-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.05; done",
                             (folder / "trapped").string()}));
  ASSERT_TRUE(EventuallyExists(folder / "trapped"));
  process.Stop();
  EXPECT_FALSE(process.IsRunning());
  EXPECT_TRUE(Gone(process.Pid()));
}

TEST(BackgroundProcess, EndsByItselfAndGetsItsInput) {
  TempFolder folder;
  const fs::path file = folder / "said";
  BackgroundProcess process;
  const std::string text = "$(rm -rf /) 'quoted' -v\n";
  ASSERT_TRUE(process.Start(
      {"sh", "-c", "cat > \"$0.part\" && mv \"$0.part\" \"$0\"", file.string()}, text));
  ASSERT_TRUE(EventuallyExists(file));
  EXPECT_EQ(ReadFile(file), text);
  for (int i = 0; i < 300 && process.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process.IsRunning());
  EXPECT_TRUE(Gone(process.Pid()));
}

TEST(BackgroundProcess, OutputGoesToDevNull) {
  TempFolder folder;
  const fs::path file = folder / "fds";
  BackgroundProcess process;
  ASSERT_TRUE(process.Start(
      {"sh", "-c", "x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$x\" > \"$0\"",
       file.string()}));
  ASSERT_TRUE(EventuallyExists(file));
  for (int i = 0; i < 300 && process.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(file), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(BackgroundProcess, LetGoProgramKeepsRunningAndIsReapedWhenItEnds) {
  pid_t pid = -1;
  {
    BackgroundProcess process;
    ASSERT_TRUE(process.Start({"sleep", "0.3"}));
    pid = process.Pid();
  }
  EXPECT_FALSE(Gone(pid));
  EXPECT_TRUE(EventuallyGone(pid));

  BackgroundProcess first;
  ASSERT_TRUE(first.Start({"sleep", "0.3"}));
  const pid_t earlier = first.Pid();
  BackgroundProcess moved = std::move(first);
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(moved.IsRunning());
  ASSERT_TRUE(moved.Start({"sleep", "30"}));  // the earlier one is let go, not stopped
  EXPECT_FALSE(Gone(earlier));
  EXPECT_TRUE(EventuallyGone(earlier));
  moved.Stop();
}

}  // namespace
}  // namespace platform
