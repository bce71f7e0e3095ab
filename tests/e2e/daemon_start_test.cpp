// The daemon executable started in its network namespace with HOME in a temporary folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "core/default_files.h"
#include "core/xml_document.h"
#include "e2e/daemon_process.h"
#include "platform/files.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The names are in mixed case here, while the usage text lists them in lower case; a successful
// start with these shows that the daemon takes this spelling too.
const std::vector<std::string> kPorts = {"--Port=" + std::to_string(kPort),
                                         "--SecurePort=" + std::to_string(kSecurePort)};

// Gives the permission bits for an exact comparison, so one extra group bit fails a test. A
// missing path does not throw: its permissions are perms::unknown (0xFFFF), which the mask turns
// into 07777, equal to neither 0600 nor 0700.
fs::perms Mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Parses the file again at each call, so it sees what the daemon last saved. The key is bound as
// an XPath variable rather than pasted into the expression. A missing element and an empty one
// both give "".
std::string Pref(const fs::path& prefs_folder, const std::string& key) {
  const xml::Document prefs =
      xml::Document::Parse(platform::ReadFile(prefs_folder / "LumivantaDaemon_prefs.xml"));
  const xml::Node element = prefs.SelectFirst("/LumivantaDaemon/*[name()=$key]", {{"key", key}});
  return element ? element.Text() : "";
}

// GoogleTest builds a new fixture for each test, so each begins with an empty HOME. Within one
// test the folder stays, which makes a second RunOnce() a later start on the files of the first.
class DaemonStartTest : public ::testing::Test {
 protected:
  // Runs the daemon until it answers HTTP, then stops it with SIGTERM; gives what it printed.
  std::string RunOnce() {
    DaemonProcess daemon(home_.Path(), kPorts);
    EXPECT_EQ(daemon.StarterStatus(), 0);
    EXPECT_EQ(daemon.Stderr(), "");
    EXPECT_GT(daemon.Pid(), 0);
    // The starter has ended, so the daemon serves: the first request is answered.
    httplib::Client client("127.0.0.1", kPort);
    const auto page = client.Get("/");
    EXPECT_TRUE(page && page->body.find("Lumivanta") != std::string::npos);
    daemon.Signal(SIGTERM);
    // Waiting matters as much as the status: once the daemon has ended, its ports are free for the
    // next start and a test may edit its files. A daemon killed by the signal would give 128 + 15
    // = 143, and one still running nullopt; both differ from 0.
    EXPECT_EQ(daemon.WaitForExit(10s), 0);
    return daemon.Stdout();
  }

  fs::path Prefs() const { return home_ / ".config/LumivantaDaemonPrefs"; }

  // The daemons are locals of RunOnce() or of a test body, so they are gone before this folder is
  // removed.
  testsupport::TempFolder home_;
};

TEST_F(DaemonStartTest, FirstStartWritesItsFilesOwnerOnlyAndPrintsTheAdminPasswordOnce) {
  const std::string printed = RunOnce();
  std::smatch match;
  // An assertion that ends the test, because match[1] is read next. The pattern wants 16 letters
  // or digits directly followed by the line's end, so a longer password does not match.
  ASSERT_TRUE(
      std::regex_search(printed, match, std::regex("Initial admin password: ([A-Za-z0-9]{16})\n")))
      << printed;
  const std::string password = match[1];
  // The same password has to appear in three places: the printed line, the dpw setting and the
  // text file, where a newline follows it.
  EXPECT_EQ(Pref(Prefs(), "dpw"), password);
  EXPECT_EQ(platform::ReadFile(Prefs() / "initial-admin-password.txt"), password + "\n");

  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(Mode(Prefs()), fs::perms::owner_all);
  EXPECT_EQ(Mode(Prefs() / "www"), fs::perms::owner_all);
  for (const char* file : {"LumivantaDaemon_prefs.xml", "initial-admin-password.txt",
                           "Lumivanta_alarm.xml", "Lumivanta_rsa.key", "www/logo.png",
                           "www/apple-touch-icon.png", "www/css.css", "www/favicon.ico"}) {
    EXPECT_EQ(Mode(Prefs() / file), owner_only) << file;
  }
  // The script has to be executable, hence 0700 where the plain files above have 0600.
  EXPECT_EQ(Mode(Prefs() / "CheckLumivantaDaemon.sh"), fs::perms::owner_all);
  EXPECT_EQ(platform::ReadFile(Prefs() / "CheckLumivantaDaemon.sh"), core::kWatchdogScript);
  EXPECT_EQ(platform::ReadFile(Prefs() / "www/css.css"), core::kDefaultStyleSheet);
  // The originals lie in a Resources folder beside the executable, under .bin names; the daemon
  // writes them out under their web names.
  const fs::path resources = fs::path(LV_DAEMON_PATH).parent_path() / "Resources";
  EXPECT_EQ(platform::ReadFile(Prefs() / "www/logo.png"),
            platform::ReadFile(resources / "logo.bin"));
  EXPECT_EQ(platform::ReadFile(Prefs() / "www/favicon.ico"),
            platform::ReadFile(resources / "favicon.bin"));
  // Two empty files would also have compared equal above.
  EXPECT_FALSE(platform::ReadFile(Prefs() / "www/logo.png").empty());
  // The recordings folder of the new alarm store.
  EXPECT_TRUE(fs::is_directory(home_ / "Videos/LumivantaRecordings"));

  EXPECT_EQ(Pref(Prefs(), "theme"), "0");
  EXPECT_EQ(Pref(Prefs(), "menutitlehook"), "<p>Lumivanta Daemon</p>");
  EXPECT_TRUE(
      std::regex_match(Pref(Prefs(), "SSLcnf"),
                       std::regex("/CN=[0-9.]+/O=myHome/OU=Me/C=IO/ST=myLAN/L=myLumivanta")));
  // The new lights store is saved by the first unit scan, not by the start.
  EXPECT_FALSE(fs::exists(Prefs() / "Lumivanta_lights.xml"));
}

TEST_F(DaemonStartTest, LaterStartsKeepTheFilesAndAHandEditedSheetUntilTheThemeIsRemoved) {
  RunOnce();
  const std::string edited = "body { color: red; }\n";
  platform::WriteFileAtomic(Prefs() / "www/css.css", edited);
  // Read after the first daemon has ended, so this is the file's final state, to be compared byte
  // for byte after the second run.
  const std::string alarm = platform::ReadFile(Prefs() / "Lumivanta_alarm.xml");
  // A stored lights store is loaded, not written, by the start.
  const std::string lights =
      platform::ReadFile(testsupport::SourceDir() / "tests/core/fixtures/lights_v1.xml");
  platform::WriteFileAtomic(Prefs() / "Lumivanta_lights.xml", lights);
  const std::string password = Pref(Prefs(), "dpw");

  EXPECT_EQ(RunOnce(), "");  // no new password
  EXPECT_EQ(Pref(Prefs(), "dpw"), password);
  EXPECT_EQ(platform::ReadFile(Prefs() / "www/css.css"), edited);
  EXPECT_EQ(platform::ReadFile(Prefs() / "Lumivanta_alarm.xml"), alarm);
  EXPECT_EQ(platform::ReadFile(Prefs() / "Lumivanta_lights.xml"), lights);

  std::string prefs = platform::ReadFile(Prefs() / "LumivantaDaemon_prefs.xml");
  // Takes out the whole element, not just its value. Were this exact text absent, the replacement
  // would change nothing and the edited sheet would survive, failing the check below.
  prefs = std::regex_replace(prefs, std::regex("<theme>0</theme>"), "");
  platform::WriteFileAtomic(Prefs() / "LumivantaDaemon_prefs.xml", prefs);
  RunOnce();
  // Without a stored theme the start writes the default sheet over the edited one and stores theme
  // 0 again.
  EXPECT_EQ(platform::ReadFile(Prefs() / "www/css.css"), core::kDefaultStyleSheet);
  EXPECT_EQ(Pref(Prefs(), "theme"), "0");
}

TEST_F(DaemonStartTest, ALightsFileWithoutItsRootElementEndsTheDaemonAndStaysUntouched) {
  RunOnce();
  // Well-formed XML with a myunits element inside, so what the daemon rejects is the name of the
  // root, not the syntax.
  const std::string foreign = "<?xml version=\"1.0\"?>\n<Something><myunits/></Something>\n";
  platform::WriteFileAtomic(Prefs() / "Lumivanta_lights.xml", foreign);
  DaemonProcess daemon(home_.Path(), kPorts);
  EXPECT_EQ(daemon.StarterStatus(), 1);
  EXPECT_NE(daemon.Stderr().find("Lumivanta_lights.xml has no LumivantaLight element"),
            std::string::npos)
      << daemon.Stderr();
  // The starter's status above and this one come from two processes: the starter passes on the
  // failure, and the detached daemon itself ends with the same status.
  EXPECT_EQ(daemon.WaitForExit(20s), 1);
  EXPECT_EQ(platform::ReadFile(Prefs() / "Lumivanta_lights.xml"), foreign);
}

TEST_F(DaemonStartTest, ASecondDaemonOnTheSamePortEndsWith255) {
  DaemonProcess first(home_.Path(), kPorts);
  // Makes sure the first daemon holds the port before the second one tries to open it.
  ASSERT_TRUE(HttpGet("/"));
  DaemonProcess second(home_.Path(), kPorts);
  EXPECT_EQ(second.StarterStatus(), 255);
  EXPECT_NE(second.Stderr().find("could not open its ports"), std::string::npos) << second.Stderr();
  EXPECT_EQ(second.WaitForExit(20s), 255);
  // The failed second start, made with the same HOME, has left the first daemon serving.
  EXPECT_TRUE(HttpGet("/"));
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitForExit(10s), 0);
}

TEST_F(DaemonStartTest, HelpAndARefusedArgumentEndTheCommandBeforeAnythingStarts) {
  const struct {
    std::string argument;
    int status;  // 0: the usage on standard output; 2: one line on standard error
  } cases[] = {{"--help", 0}, {"-h", 0}, {"--port=80800", 2}, {"--bogus=1", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The argument under test comes after two valid ones, so a refusal shows that the whole line
    // is checked before anything starts. Port 80800 is past 65535, the highest there is, and the
    // valid port given earlier does not make up for it.
    std::vector<std::string> arguments = kPorts;
    arguments.push_back(c.argument);
    // A folder for each case, apart from the fixture's, so that the check for an empty HOME cannot
    // see what another case left.
    const testsupport::TempFolder home;
    DaemonProcess daemon(home.Path(), arguments);
    EXPECT_EQ(daemon.StarterStatus(), c.status);
    EXPECT_EQ(daemon.Pid(), -1) << "a daemon detached";
    EXPECT_TRUE(fs::is_empty(home.Path())) << "something was written in HOME";
    if (c.status == 0) {
      EXPECT_EQ(daemon.Stderr(), "");
      for (const char* told :
           {"--port=", "--secureport=", "--certificate=", "(default 80)", "(default 443)",
            "~/.config/LumivantaDaemonPrefs", "$XDG_CONFIG_HOME"}) {
        EXPECT_NE(daemon.Stdout().find(told), std::string::npos) << told << " in\n"
                                                                 << daemon.Stdout();
      }
    } else {
      EXPECT_EQ(daemon.Stdout(), "");
      EXPECT_NE(daemon.Stderr().find(c.argument), std::string::npos) << daemon.Stderr();
      // One newline in all, together with the text ending in one, means exactly one complete line.
      EXPECT_EQ(std::count(daemon.Stderr().begin(), daemon.Stderr().end(), '\n'), 1)
          << daemon.Stderr();
      EXPECT_TRUE(daemon.Stderr().ends_with('\n')) << daemon.Stderr();
    }
  }
}

TEST_F(DaemonStartTest, ServesHttpsWithTheCertificateOfTheCommandLineAndStopsOnSigint) {
  const testsupport::TestCertificate made = testsupport::MakeTestCertificate(home_.Path());
  const fs::path combined = home_ / "combined.pem";
  // The option names a single file, so the certificate and its key are joined in it, the
  // certificate first.
  platform::WriteFileAtomic(combined,
                            platform::ReadFile(made.certificate) + platform::ReadFile(made.key));
  std::vector<std::string> arguments = kPorts;
  arguments.push_back("--certificate=" + combined.string());
  DaemonProcess daemon(home_.Path(), arguments);
  ASSERT_TRUE(HttpGet("/"));
  httplib::SSLClient secure("127.0.0.1", kSecurePort);
  // The certificate was made for this test, so no authority known to the client vouches for it and
  // a verified connection would fail.
  secure.enable_server_certificate_verification(false);
  const auto answer = secure.Get("/");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("Lumivanta"), std::string::npos);
  // RunOnce() covers SIGTERM; SIGINT has to bring the same orderly end with status 0, not 128 + 2
  // = 130.
  daemon.Signal(SIGINT);
  EXPECT_EQ(daemon.WaitForExit(10s), 0);
}

}  // namespace
}  // namespace e2e
