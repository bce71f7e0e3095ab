/*
 * Runs atomic file replacement, folder creation, the per-user folders and the shell notation of
 * paths against the real system. Tests that write files do so in a temporary folder and compare
 * contents, mode bits and the names left there, so a forgotten temporary shows as well as a wrong
 * byte. Two tests fork a child whose save fails or is killed, and the parent then inspects the
 * disk. The shell notation is driven by one table, checked first against expected text and then
 * against sh.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

// Hidden names are included, since directory_iterator leaves out only "." and "..". A dot-named
// temporary therefore breaks the exact comparisons.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The mask drops the file type but keeps the set-ID and sticky bits, so an unexpected one fails
// the comparison.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Sets the umask for a scope, so a test shows that modes do not depend on it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFileAtomic, WritesBytesWithTheGivenModeWhateverTheUmask) {
  TempFolder folder;
  // This mask strips all group and other bits. If it took effect, the 0644 case would come out as
  // 0600.
  ScopedUmask mask(0077);
  // The explicit length carries the string past its embedded null; without it only "a" would be
  // written.
  const std::string binary("a\0b\r\n\xff", 6);
  struct Case {
    fs::perms mode;
    mode_t expected;
  } cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, 0600},
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
           fs::perms::others_read,
       0644},
      {fs::perms::owner_read, 0400},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / "store.xml";
    // Each case must create the file anew, so that its mode cannot come from the previous one. In
    // the first round there is nothing to remove, which is no error.
    fs::remove(file);
    WriteFileAtomic(file, binary, c.mode);
    EXPECT_EQ(ReadFile(file), binary);
    EXPECT_EQ(ModeOf(file), c.expected);
    EXPECT_EQ(Entries(folder.Path()), std::set<std::string>{"store.xml"});
  }
}

TEST(WriteFileAtomic, ReplacesTheOldFileAndItsMode) {
  TempFolder folder;
  const fs::path file = folder / "prefs.plist";
  // The old file is longer and has mode 0777, so leftover bytes or an inherited mode would show
  // after the second write.
  WriteFileAtomic(file, std::string(100000, 'o'), fs::perms::all);
  WriteFileAtomic(file, "new");
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(Entries(folder.Path()), std::set<std::string>{"prefs.plist"});
}

TEST(WriteFileAtomic, FailureThrowsAndLeavesNothingBehind) {
  TempFolder folder;
  EXPECT_THROW(WriteFileAtomic(folder / "missing" / "file", "x"), std::system_error);
  EXPECT_EQ(Entries(folder.Path()), std::set<std::string>{});

  // A folder with content holds the target name. The save must fail, leave that content alone and
  // drop its own temporary.
  fs::create_directory(folder / "taken");
  fs::path inside = folder / "taken" / "keep";
  WriteFileAtomic(inside, "kept");
  EXPECT_THROW(WriteFileAtomic(folder / "taken", "x"), std::system_error);
  EXPECT_EQ(ReadFile(inside), "kept");
  EXPECT_EQ(Entries(folder.Path()), std::set<std::string>{"taken"});
}

// A full disk, shown by a file size limit: the write fails half way.
TEST(WriteFileAtomic, FullDiskKeepsTheOldFile) {
  TempFolder folder;
  const fs::path file = folder / "lights.xml";
  WriteFileAtomic(file, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is set in the child only. With SIGXFSZ ignored, a write past 4096 bytes returns
    // EFBIG instead of ending the process, so the save of 100000 bytes fails with an error that
    // can be caught.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit status carries the verdict: 0 for EFBIG, 2 for another system error, 1 if the save
    // succeeded. Using _exit keeps the child from returning into the test runner.
    try {
      WriteFileAtomic(file, std::string(100000, 'n'));
    } catch (const std::system_error& error) {
      ::_exit(error.code().value() == EFBIG ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(file), "old content");
  EXPECT_EQ(Entries(folder.Path()), std::set<std::string>{"lights.xml"});
}

TEST(WriteFileAtomic, KilledWriterLeavesTheOldOrTheNewFileNeverATornOne) {
  TempFolder folder;
  const fs::path file = folder / "Lumivanta_alarm.xml";
  const std::string old_content(1 << 20, 'o');
  std::string new_content(4 << 20, ' ');
  // The letters repeat every 26 bytes, which does not divide a 4096-byte page, so a block at the
  // wrong place shows as well as a short file.
  for (std::size_t i = 0; i < new_content.size(); ++i) new_content[i] = char('a' + i % 26);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int saw_new = 0;
  for (int round = 0; round < 40; ++round) {
    WriteFileAtomic(file, old_content);
    // The writer reports each finished save, so that every other round kills it during a later
    // save however slow the machine, and the new content is seen whatever the timing.
    int finished[2];
    ASSERT_EQ(::pipe(finished), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(finished[0]);
      for (;;) {
        WriteFileAtomic(file, new_content);
        if (::write(finished[1], "s", 1) < 0) ::_exit(1);
      }
    }
    ::close(finished[1]);
    // Odd rounds wait for one finished save, while even rounds may kill the first. If the writer
    // dies early, read returns 0, because the parent has closed its own write end, and the round
    // fails instead of hanging.
    if (round % 2 == 1) {
      char saved = 0;
      ASSERT_EQ(::read(finished[0], &saved, 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    // Only after the writer has been reaped can the file no longer change under the checks below.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ::close(finished[0]);
    const std::string now = ReadFile(file);
    ASSERT_TRUE(now == old_content || now == new_content)
        << "round " << round << ": torn file of " << now.size() << " bytes";
    if (now == new_content) ++saw_new;
    // Whatever a killed writer left is a hidden temporary, never the store's name.
    for (const std::string& name : Entries(folder.Path())) {
      if (name != file.filename()) {
        EXPECT_EQ(name.rfind(".Lumivanta_alarm.xml.tmp-", 0), 0u) << name;
      }
    }
  }
  // Without this check the test would also pass if no save ever replaced the file.
  EXPECT_GT(saw_new, 0);
}

TEST(ReadFile, MissingFileThrowsWithTheReason) {
  TempFolder folder;
  try {
    ReadFile(folder / "absent");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

TEST(EnsureFolder, CreatesParentsAndGivesTheNewFolderItsMode) {
  TempFolder folder;
  // With nothing masked, a mode of 0700 can only come from EnsureFolder itself.
  ScopedUmask mask(0);
  const fs::path made = folder / "a" / "b c" / "LumivantaDaemonPrefs";
  EnsureFolder(made);
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(ModeOf(made), 0700u);
  EnsureFolder(made);  // present already: nothing happens
  EXPECT_EQ(ModeOf(made), 0700u);
}

TEST(EnsureFolder, ExistingFolderKeepsItsModeAndAFileInTheWayThrows) {
  TempFolder folder;
  const fs::path videos = folder / "Videos";
  fs::create_directory(videos);
  fs::permissions(videos, fs::perms(0755));
  EnsureFolder(videos);
  EXPECT_EQ(ModeOf(videos), 0755u);

  WriteFileAtomic(folder / "file", "x");
  EXPECT_THROW(EnsureFolder(folder / "file"), std::system_error);
  // Here the file stands in the middle of the path, not at its end.
  EXPECT_THROW(EnsureFolder(folder / "file" / "below"), std::system_error);
}

TEST(UserFolders, FollowXdgVariablesElseHome) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected_config;
    const char* expected_videos;
  } cases[] = {
      {nullptr, "/home/tester/.config", "/home/tester/Videos"},
      {"", "/home/tester/.config", "/home/tester/Videos"},
      {"relative/path", "/home/tester/.config", "/home/tester/Videos"},  // not absolute: ignored
      {"/srv/elsewhere", "/srv/elsewhere", "/srv/elsewhere"},
  };
  // HOME is fixed, so the fallback paths do not depend on who runs the tests.
  ScopedEnv home("HOME", "/home/tester");
  for (const Case& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv videos("XDG_VIDEOS_DIR", c.xdg);
    EXPECT_EQ(ApplicationDataFolder(), fs::path(c.expected_config)) << (c.xdg ? c.xdg : "unset");
    EXPECT_EQ(MoviesFolder(), fs::path(c.expected_videos)) << (c.xdg ? c.xdg : "unset");
  }
}

TEST(ExecutableFolder, HoldsTheRunningProgram) {
  EXPECT_TRUE(fs::is_regular_file(ExecutableFolder() / "platform_tests"));
}

struct ShellCase {
  std::string path;
  std::string shell;
};

const ShellCase kShellCases[] = {
    {"/home/pi/Videos/LumivantaRecordings", "/home/pi/Videos/LumivantaRecordings"},
    {"/Users/a b/Movies", "/Users/a\\ b/Movies"},
    {"/tmp/it's \"here\"", "/tmp/it\\'s\\ \\\"here\\\""},
    {"/x/$HOME/$(id)/`id`", "/x/\\$HOME/\\$\\(id\\)/\\`id\\`"},
    {"/back\\slash", "/back\\\\slash"},
    {"~/a;b&c|d>e<f*g?h[i]{j}!#%^=+,:@",
     "\\~/a\\;b\\&c\\|d\\>e\\<f\\*g\\?h\\[i\\]\\{j\\}\\!\\#\\%\\^\\=\\+\\,\\:\\@"},
    {"/tab\there", "/tab\\\there"},
    {"/Vidéos/Überwachung/映像", "/Vidéos/Überwachung/映像"},
    {"/keep_1.2-3", "/keep_1.2-3"},
    {"", ""},
};

TEST(ShellPath, EscapesSpecialCharactersAndRoundTrips) {
  for (const ShellCase& c : kShellCases) {
    EXPECT_EQ(ToShellPath(c.path), c.shell) << c.path;
    EXPECT_EQ(FromShellPath(c.shell), fs::path(c.path)) << c.shell;
  }
  // The newline is checked by round trip only: sh drops a backslash followed by a newline, so that
  // form would not survive the shell test.
  const fs::path newline = "/new\nline";
  EXPECT_EQ(FromShellPath(ToShellPath(newline)), newline);
}

// The notation must mean to a shell what it means to the daemon, or a folder typed for one would
// name another folder for the other.
TEST(ShellPath, AgreesWithAPosixShell) {
  for (const ShellCase& c : kShellCases) {
    if (c.path.empty()) continue;
    // The notation is left unquoted so that sh itself parses it. A missed escape shows: "a b"
    // would become two arguments, which printf prints as "ab".
    const ProcessResult shell = RunProcess({"sh", "-c", "printf '%s' " + c.shell});
    ASSERT_TRUE(shell.started);
    EXPECT_EQ(shell.output, c.path) << c.shell;
  }
}

TEST(ShellPath, ReadsWhatAnAdministratorTypes) {
  EXPECT_EQ(FromShellPath("/tmp/rec\\ dir"), fs::path("/tmp/rec dir"));
  EXPECT_EQ(FromShellPath("/tmp/plain dir"), fs::path("/tmp/plain dir"));
  // A final backslash has nothing to escape and stays as it is.
  EXPECT_EQ(FromShellPath("/tmp/end\\"), fs::path("/tmp/end\\"));
}

}  // namespace
}  // namespace platform
