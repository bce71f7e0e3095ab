// The open event and the module start, run in-process (no detaching) on a scratch HOME.
#include "app/app.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "alarm/alarm_email_thread.h"
#include "alarm/ca_monitor_thread.h"
#include "alarm/speech.h"
#include "core/default_files.h"
#include "core/krypt.h"
#include "core/preference_store.h"
#include "core/remote_access_tunnel.h"
#include "platform/files.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/schedule_timer.h"
#include "scheduler/sun_times.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "units/unit_sockets.h"

namespace {

namespace fs = std::filesystem;
using Prefs = std::map<std::string, std::string>;

// Each test writes the files a start should find, calls Open, and then looks at the module state,
// the files or the printed text. The scratch folder lasts for the whole test, so a second Open
// acts as a restart on what the first one left behind.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    fs::create_directories(PrefsFolder());
    fs::permissions(PrefsFolder(), fs::perms::owner_all);
    // An existing remote-access key spares every start the key generator.
    platform::WriteFileAtomic(PrefsFolder() / "Lumivanta_rsa.key", "key");
    fs::create_directories(resources_.Path());
    // The only picture the resource folder holds. Any other default picture is missing, which the
    // picture test relies on.
    platform::WriteFileAtomic(resources_ / "logo.bin", "LOGO");
  }

  fs::path PrefsFolder() const { return home_ / ".config/LumivantaDaemonPrefs"; }
  fs::path LightsFile() const { return PrefsFolder() / "Lumivanta_lights.xml"; }
  fs::path AlarmFile() const { return PrefsFolder() / "Lumivanta_alarm.xml"; }

  // Writes the preference file holding `prefs` (and an admin password unless one is given).
  void WritePrefs(Prefs prefs) const {
    prefs.emplace("dpw", "admin-password");
    std::string text = "<?xml version=\"1.0\"?>\n<LumivantaDaemon>";
    // Keys and values go in without XML escaping, so a test must not pass a value holding & or <.
    for (const auto& [key, value] : prefs) text += "<" + key + ">" + value + "</" + key + ">";
    platform::WriteFileAtomic(PrefsFolder() / "LumivantaDaemon_prefs.xml",
                              text + "</LumivantaDaemon>");
  }

  // Runs one start up to the end of the open event. A caller that drops the result ends the App at
  // once, which suits tests that look only at files, preferences or output.
  std::unique_ptr<core::App> Open() {
    auto app = std::make_unique<core::App>(core::App::Environment{false, resources_.Path(), &out_});
    app->Event_Open();
    return app;
  }

  testsupport::TempFolder home_;
  testsupport::TempFolder resources_;
  testsupport::ScopedEnv home_env_{"HOME", home_.Path().c_str()};
  testsupport::ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv videos_env_{"XDG_VIDEOS_DIR", nullptr};
  // Collects the output of every start in the test, so a text printed at two starts would appear
  // here twice.
  std::ostringstream out_;
};

TEST_F(AppTest, FlagsFollowThePreferences) {
  // The defaults are what a start gives when the preference file holds only the admin password. A
  // case therefore names just the fields its preferences change.
  struct Flags {
    bool MonitorCams = false;
    bool MonitorCamAxs = false;
    bool Speak = false;
    // True by default, and an empty stored value leaves it true. In the table only "0" turns it
    // off.
    bool ManualConflict = true;
    bool ManualConflictBroadcast = false;
    std::int64_t AppLanguage = 0;
    std::int64_t IsDaylightSavingsTime = 0;
    std::int64_t AlarmState = -1;  // the alarm is off unless `ipalarm` says otherwise
    std::int64_t iptakeoverbtns = 0;
    std::int64_t SpitFormat = 0;  // 0: no forwarding socket
  };
  struct Case {
    Prefs prefs;
    Flags expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"sabotageemail", "a@b.cde"},
        {"monitorcams", "1"},
        {"camaxsemail", "a@b.cde"},
        {"camaxs", "1"}},
       {}},
      {{{"sabotageemail", "ab@c.def"},
        {"monitorcams", "1"},
        {"camaxsemail", "ab@c.def"},
        {"camaxs", "1"}},
       {.MonitorCams = true, .MonitorCamAxs = true}},
      {{{"sabotageemail", "ab@c.def"},
        {"monitorcams", "-1"},
        {"camaxsemail", "ab@c.def"},
        {"camaxs", "0"}},
       {}},
      {{{"speak", "0"}, {"ManualConflict", ""}, {"ManualConflictBroadcast", ""}}, {}},
      {{{"speak", "1"}, {"ManualConflict", "0"}, {"ManualConflictBroadcast", "1"}},
       {.Speak = true, .ManualConflict = false, .ManualConflictBroadcast = true}},
      {{{"AppLanguage", "1"},
        {"dst", "1"},
        {"ipalarm", "1"},
        {"alarmstate", "2"},
        {"iptakeoverbtns", "7.9"}},
       {.AppLanguage = 1, .IsDaylightSavingsTime = 1, .AlarmState = 2, .iptakeoverbtns = 7}},
      {{{"ipalarm", "-1"}, {"alarmstate", "2"}}, {.AlarmState = -1}},
      {{{"ipalarm", "1"}, {"alarmstate", ""}}, {.AlarmState = 0}},
      {{{"alarmstate", "-1"}, {"iptakeoverbtns", "abc"}, {"efw", "abc"}}, {.AlarmState = -1}},
      {{{"ipalarm", "1"}, {"alarmstate", "-1e300"}, {"iptakeoverbtns", "1e300"}},
       {.AlarmState = -9200000000000000000, .iptakeoverbtns = 9200000000000000000}},
      {{{"efw", "0"}}, {}},
      {{{"efw", "1"}, {"efwurl", "http://10.77.0.2/status"}}, {.SpitFormat = 1}},
  };
  for (const Case& c : cases) {
    // The cases share one folder. The preference file is replaced whole, so no key carries over
    // from the case before, but other files made by earlier starts stay.
    WritePrefs(c.prefs);
    const auto app = Open();
    const LumivantaModule::State& m = app->Module();
    // The map is sorted, so the key shown is the first by name and not the first written in the
    // table. An empty map has no first element to read, hence the check.
    SCOPED_TRACE(testing::Message() << "case with " << c.prefs.size() << " keys, first "
                                    << (c.prefs.empty() ? "" : c.prefs.begin()->first));
    EXPECT_EQ(m.MonitorCams, c.expected.MonitorCams);
    EXPECT_EQ(m.MonitorCamAxs, c.expected.MonitorCamAxs);
    EXPECT_EQ(m.Speak, c.expected.Speak);
    EXPECT_EQ(m.ManualConflict, c.expected.ManualConflict);
    EXPECT_EQ(m.ManualConflictBroadcast, c.expected.ManualConflictBroadcast);
    EXPECT_EQ(m.AppLanguage, c.expected.AppLanguage);
    EXPECT_EQ(m.IsDaylightSavingsTime, c.expected.IsDaylightSavingsTime);
    EXPECT_EQ(m.AlarmState, c.expected.AlarmState);
    EXPECT_EQ(m.iptakeoverbtns, c.expected.iptakeoverbtns);
    if (c.expected.SpitFormat == 0) {
      EXPECT_FALSE(m.MyReporterSock1);
      EXPECT_FALSE(m.ReportData);
    } else {
      // An assertion that stops the test, because the lines below go through the pointer.
      ASSERT_TRUE(m.MyReporterSock1);
      EXPECT_EQ(m.MyReporterSock1->Port(), 6060);
      EXPECT_EQ(m.MyReporterSock1->SpitFormat, c.expected.SpitFormat);
      EXPECT_EQ(m.MyReporterSock1->SpitDestination, "http://10.77.0.2/status");
      EXPECT_TRUE(m.ReportData && m.ReportData->empty());
    }
    // Values no preference sets.
    EXPECT_EQ(m.LastSabotagedCount, -1);
    EXPECT_EQ(m.Masterdimmer, 1.0);
    EXPECT_TRUE(m.StartupTime);
    EXPECT_EQ(app->SessionTimeout, 60);
    EXPECT_TRUE(m.MyTunnelSupervisor);
    EXPECT_FALSE(app->QuitStatus());
  }
}

TEST_F(AppTest, TheSunTimesAreComputedForTheStoredPlace) {
  WritePrefs({{"Longitude", "18.06"}, {"Latitude", "59.33"}, {"dst", "1"}});
  const auto app = Open();
  // Longitude comes first and the last argument is the stored dst, so all three preferences must
  // reach the calculation for the times to agree.
  const scheduler::SunTimes expected = scheduler::getSunriseSunset(18.06, 59.33, 1);
  EXPECT_EQ(app->Module().Sunrise, expected.Sunrise);
  EXPECT_EQ(app->Module().Sunset, expected.Sunset);
}

TEST_F(AppTest, TheInitialAdminPasswordIsMadeOnlyWithoutOne) {
  WritePrefs({});
  Open();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(KTRModule::GetPrefsValue("dpw"), "admin-password");
  EXPECT_FALSE(fs::exists(PrefsFolder() / core::kInitialAdminPasswordFile));

  // The password lives in this file, so removing it makes the next start one without a password.
  fs::remove(PrefsFolder() / "LumivantaDaemon_prefs.xml");
  Open();
  const std::string password = KTRModule::GetPrefsValue("dpw");
  EXPECT_EQ(password.size(), 16u);
  EXPECT_EQ(out_.str(), "Initial admin password: " + password + "\n");
  EXPECT_EQ(platform::ReadFile(PrefsFolder() / core::kInitialAdminPasswordFile), password + "\n");
  // The mask drops everything but the permission bits, so the comparison is exact: read and write
  // for the owner and nothing for anyone else.
  EXPECT_EQ(
      fs::status(PrefsFolder() / core::kInitialAdminPasswordFile).permissions() & fs::perms::mask,
      fs::perms::owner_read | fs::perms::owner_write);
  Open();
  EXPECT_EQ(out_.str(), "Initial admin password: " + password + "\n");  // printed once
}

// A kill during a save leaves the save's temporary file, which may hold a password.
TEST_F(AppTest, AStartRemovesTheTemporaryFilesOfEndedSavesOnly) {
  WritePrefs({});
  // This child exits at once and is waited for, which leaves a process number that no longer
  // belongs to a running process. It uses _exit so that the copy of the test program runs none of
  // its exit handlers.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  // This child sleeps until it is killed at the end, so its number stays that of a living process
  // during the start.
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(running, 0);
  const std::string dead = std::to_string(ended);
  // The names have the form dot, file name, .tmp-, process number, and two more numbers. The start
  // must remove a file of this form when its process has ended or is the starting process itself.
  const std::vector<std::string> stale = {
      ".LumivantaDaemon_prefs.xml.tmp-" + dead + "-0-4711",
      ".Lumivanta_alarm.xml.tmp-" + dead + "-12-0",
      // This process writes nothing while it starts, so a file under its own number is old.
      ".Lumivanta_lights.xml.tmp-" + std::to_string(::getpid()) + "-3-99",
  };
  // The last three carry the ended process's number, so only their form can save them: one lacks
  // the leading dot, one lacks the last number, and one has a letter after it.
  const std::vector<std::string> kept = {
      // A running writer's.
      ".Lumivanta_lights.xml.tmp-" + std::to_string(running) + "-0-1",
      // Not named as a save's.
      "notes.tmp-" + dead + "-0-1",
      ".notes.tmp-" + dead + "-0",
      ".notes.tmp-" + dead + "-0-1x",
  };
  for (const auto& name : stale) platform::WriteFileAtomic(PrefsFolder() / name, "dpw");
  for (const auto& name : kept) platform::WriteFileAtomic(PrefsFolder() / name, "dpw");
  Open();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(PrefsFolder() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(PrefsFolder() / name)) << name;
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST_F(AppTest, TheCipherKeyPairIsMadeAtTheFirstStart) {
  WritePrefs({});
  Open();
  const std::string key = platform::ReadFile(PrefsFolder() / Krypt::kCipherKeyFile);
  EXPECT_FALSE(key.empty());
  EXPECT_TRUE(fs::exists(PrefsFolder() / Krypt::kCipherPublicKeyFile));
  // A restart must keep the key, since text encrypted under the old one could not be read with a
  // new one.
  Open();
  EXPECT_EQ(platform::ReadFile(PrefsFolder() / Krypt::kCipherKeyFile), key);
}

TEST_F(AppTest, APlainEmailPasswordIsEncryptedOnlyWhenItCanBe) {
  // One byte over the limit, the shortest password that cannot be encrypted.
  const std::string too_long(Krypt::kMaxTextBytes + 1, 'x');
  for (const std::string& password : {std::string("s3cret"), too_long}) {
    WritePrefs({});
    platform::WriteFileAtomic(
        AlarmFile(),
        "<?xml version=\"1.0\"?>\n<LumivantaAlarm recloc=\"/x\"><cams/><actions/>"
        "<emails pw=\"" +
            password + "\"/><notifications/></LumivantaAlarm>");
    {
      // The block ends this App before the saved file is read and the next start opens the same
      // folder.
      const auto app = Open();
      const xml::Node emails = app->Module().AlarmXML.SelectFirst("//emails");
      if (password == too_long) {
        EXPECT_EQ(emails.Attribute("pw"), too_long);  // never lost
        EXPECT_FALSE(emails.HasAttribute("epw"));
        // The plain password stays in this case, so the checks below, which want it gone from the
        // file, do not apply.
        continue;
      }
      // A missing attribute would also read as empty, so its presence is checked on its own: the
      // start empties pw and does not remove it.
      EXPECT_TRUE(emails.HasAttribute("pw"));
      EXPECT_EQ(emails.Attribute("pw"), "");
      EXPECT_EQ(Krypt::DecryptFromHex(emails.Attribute("epw")), "s3cret");
    }
    const std::string saved = platform::ReadFile(AlarmFile());
    EXPECT_NE(saved.find("pw=\"\""), std::string::npos);
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);
    // With pw now empty there is nothing left to encrypt, so another start must leave the file as
    // it is, byte for byte.
    Open();
    EXPECT_EQ(platform::ReadFile(AlarmFile()), saved);
  }
}

TEST_F(AppTest, TheModuleStartOpensADiscoveryWindowWithOnePlayerPerStoredScenario) {
  WritePrefs({});
  const std::string lights =
      "<?xml version=\"1.0\"?>\n<LumivantaLight version=\"1\"><myunits><units/></myunits>"
      "<mysettings/><myschedules/><myzones/><myscenarios><scenario id=\"S-1\"/>"
      "<scenario id=\"S-2\"/><scenario id=\"S-3\"/></myscenarios></LumivantaLight>";
  platform::WriteFileAtomic(LightsFile(), lights);
  const auto app = Open();
  const LumivantaModule::State& m = app->Module();
  std::vector<std::string> players;
  for (const auto& player : *m.MyScenarioTimers) {
    players.push_back(player->ID);
    EXPECT_EQ(player->GetMode(), platform::Timer::Mode::Off);
  }
  EXPECT_EQ(players, (std::vector<std::string>{"S-1", "S-2", "S-3"}));
  // A store that could be read gives mode 1. The first-run tests below, which have no usable
  // store, expect 2.
  EXPECT_EQ(m.UDPSock1Mode, 1);
  ASSERT_TRUE(m.MyUDPSock1 && m.MyIPDialogSock1 && m.MyDelayTimer && m.MyScheduleTimer);
  // The socket object exists after the open event but is not bound yet. The timers checked next,
  // in contrast, are already set to repeat.
  EXPECT_FALSE(m.MyUDPSock1->IsBound());
  EXPECT_EQ(m.MyDelayTimer->GetMode(), platform::Timer::Mode::Multiple);
  EXPECT_EQ(m.MyDelayTimer->Period(), 1000);
  EXPECT_EQ(m.MyScheduleTimer->GetMode(), platform::Timer::Mode::Multiple);
  EXPECT_EQ(m.MyScheduleTimer->Period(), 2000);
  ASSERT_TRUE(m.MyAlarmEmailThread && m.MyCaMonitorThread && m.MyAlarmSpeachTimer);
  EXPECT_FALSE(m.MyAlarmEmailThread->IsRunning());
  EXPECT_FALSE(m.MyCaMonitorThread->IsRunning());
  EXPECT_EQ(m.MyAlarmSpeachTimer->GetMode(), platform::Timer::Mode::Off);
  EXPECT_EQ(m.MyAlarmSpeachTimer->Period(), 5500);
  // The global accessor must give this App's state and not a copy, so the addresses are compared.
  EXPECT_EQ(&LumivantaModule::Module(), &m);
  EXPECT_EQ(platform::ReadFile(LightsFile()), lights);
}

TEST_F(AppTest, AnOldLightsStoreIsMigratedInMemoryOnly) {
  WritePrefs({});
  const std::string old =
      platform::ReadFile(testsupport::SourceDir() / "tests/core/fixtures/lights_v0.xml");
  platform::WriteFileAtomic(LightsFile(), old);
  const auto app = Open();
  EXPECT_EQ(app->Module().LumivantaLightXML.Root().Attribute("version"), "1");
  // rfind with position 0 can match only at the very start, so a result of 0 means the id begins
  // with Sch-. For any other id the result is npos.
  EXPECT_EQ(
      app->Module().LumivantaLightXML.SelectFirst("//schedule").Attribute("id").rfind("Sch-", 0),
      0u);
  EXPECT_EQ(app->Module().UDPSock1Mode, 1);
  // The migrated form lives only in the module's document, so the old file must still hold its
  // first content after the start.
  EXPECT_EQ(platform::ReadFile(LightsFile()), old);
}

TEST_F(AppTest, WithoutALightsFileAFirstRunScanOpensAndNothingIsSavedYet) {
  WritePrefs({});
  const auto app = Open();
  EXPECT_EQ(app->Module().UDPSock1Mode, 2);
  EXPECT_TRUE(app->Module().MyScenarioTimers->empty());
  // The store in memory already has its units element although no file has been written, so a scan
  // has a place to put what it finds.
  EXPECT_TRUE(app->Module().LumivantaLightXML.SelectFirst("/LumivantaLight/myunits/units"));
  EXPECT_FALSE(fs::exists(LightsFile()));
  EXPECT_TRUE(fs::exists(AlarmFile()));
  EXPECT_TRUE(fs::is_directory(home_ / "Videos/LumivantaRecordings"));
}

TEST_F(AppTest, AnUnreadableLightsFileIsMovedAsideAndAFirstRunScanOpens) {
  WritePrefs({});
  // The elements are never closed, so this cannot be parsed. That differs from a well-formed file
  // with the wrong root, which makes the start quit.
  const std::string broken = "<?xml version=\"1.0\"?>\n<LumivantaLight><myunits>";
  platform::WriteFileAtomic(LightsFile(), broken);
  const auto app = Open();
  EXPECT_EQ(app->Module().UDPSock1Mode, 2);
  EXPECT_FALSE(fs::exists(LightsFile()));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(PrefsFolder())) {
    // The text after .bad- is not fixed, so the folder is searched by prefix. The count then shows
    // that exactly one copy was kept, with its content unchanged.
    if (entry.path().filename().string().rfind("Lumivanta_lights.xml.bad-", 0) == 0) {
      EXPECT_EQ(platform::ReadFile(entry.path()), broken);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(AppTest, ALightsFileWithoutItsRootElementQuitsBeforeAnythingElseIsWritten) {
  WritePrefs({});
  const std::string foreign =
      "<?xml version=\"1.0\"?>\n<SomethingElse><myschedules/></SomethingElse>";
  platform::WriteFileAtomic(LightsFile(), foreign);
  const auto app = Open();
  // This file parses but belongs to something else, so it is neither moved aside nor overwritten.
  // The missing alarm file and tunnel supervisor show that the start stopped early.
  EXPECT_EQ(app->QuitStatus(), 1);
  EXPECT_EQ(platform::ReadFile(LightsFile()), foreign);
  EXPECT_FALSE(fs::exists(AlarmFile()));
  EXPECT_FALSE(app->Module().MyTunnelSupervisor);
}

// A failing step does not take the later ones with it.
TEST_F(AppTest, AnUnreadableAlarmFileLeavesTheLaterStepsRunning) {
  WritePrefs({{"speak", "1"}});
  // Cut off inside a tag, so the parse fails. The checks below look at results of other steps,
  // which must come about all the same.
  platform::WriteFileAtomic(AlarmFile(), "<LumivantaAlarm><emails");
  const auto app = Open();
  EXPECT_TRUE(app->Module().Speak);
  EXPECT_TRUE(app->Module().MyTunnelSupervisor);
  EXPECT_TRUE(fs::exists(PrefsFolder() / core::kWatchdogScriptFile));
  EXPECT_EQ(KTRModule::GetPrefsValue("menutitlehook"), "<p>Lumivanta Daemon</p>");
}

// The script is owner-only like every file beside it; one an older start left readable by all
// is closed, and keeps what its owner wrote into it.
TEST_F(AppTest, TheWatchdogScriptIsOwnerOnly) {
  const fs::path script = PrefsFolder() / core::kWatchdogScriptFile;
  // Reads the mode from the disk at each call, so the same lambda serves before and after the
  // second start.
  const auto mode = [&] { return fs::status(script).permissions() & fs::perms::mask; };
  WritePrefs({});
  Open();
  EXPECT_EQ(mode(), fs::perms::owner_all);

  platform::WriteFileAtomic(script, "#!/bin/sh\n# edited\n",
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  Open();
  EXPECT_EQ(mode(), fs::perms::owner_all);
  EXPECT_EQ(platform::ReadFile(script), "#!/bin/sh\n# edited\n");
}

TEST_F(AppTest, AForwardingPortInUseLeavesForwardingOffAndTheStartGoesOn) {
  // Held without SO_REUSEADDR, so no other socket can share it.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed address means any local address, so the port is held on all of them and the start's
  // own bind to 6060 must fail.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(6060);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // ManualConflict is true by default, so finding it false afterwards proves that the preferences
  // still took effect despite the failed socket.
  WritePrefs({{"efw", "1"}, {"ManualConflict", "0"}});
  const auto app = Open();
  EXPECT_FALSE(app->Module().MyReporterSock1);
  EXPECT_FALSE(app->Module().ReportData);
  EXPECT_FALSE(app->Module().ManualConflict);
  EXPECT_TRUE(app->Module().MyTunnelSupervisor);
  close(holder);
}

TEST_F(AppTest, TheDefaultPicturesComeFromTheResourcesAndAMissingOneGivesAnEmptyFile) {
  WritePrefs({});
  Open();
  EXPECT_EQ(platform::ReadFile(PrefsFolder() / "www/logo.png"), "LOGO");
  EXPECT_EQ(platform::ReadFile(PrefsFolder() / "www/favicon.ico"), "");
  // A picture the owner put in place must survive the next start, so only a missing one is filled
  // in from the resources.
  platform::WriteFileAtomic(PrefsFolder() / "www/logo.png", "MINE");
  Open();
  EXPECT_EQ(platform::ReadFile(PrefsFolder() / "www/logo.png"), "MINE");
}

TEST_F(AppTest, TheDefaultStyleSheetComesBackWithoutATheme) {
  const fs::path sheet = PrefsFolder() / "www/css.css";
  struct Case {
    const char* name;
    Prefs prefs;
    const char* own_sheet;  // null: no sheet yet
    bool sheet_is_default;
  };
  // Only a set theme protects the owner's sheet. Without one the text "own" is replaced by the
  // default sheet, and theme is stored as "0".
  const Case cases[] = {
      {"first start", {}, nullptr, true},
      {"own sheet under a theme", {{"theme", "3"}}, "own", false},
      {"own sheet without a theme", {}, "own", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default sheet from the case before would otherwise still be there, and a case with no
    // sheet of its own would not start without one.
    fs::remove_all(PrefsFolder() / "www");
    WritePrefs(c.prefs);
    if (c.own_sheet) {
      fs::create_directories(sheet.parent_path());
      platform::WriteFileAtomic(sheet, c.own_sheet);
    }
    Open();
    EXPECT_EQ(platform::ReadFile(sheet) == core::kDefaultStyleSheet, c.sheet_is_default);
    EXPECT_EQ(KTRModule::GetPrefsValue("theme"), c.prefs.count("theme") ? "3" : "0");
  }
}

// "0" names the default sheet: it is stored only once that sheet is in place, so a sheet that
// could not be written is tried again at the next start.
TEST_F(AppTest, AStyleSheetThatCannotBeWrittenLeavesTheThemeUnset) {
  WritePrefs({});
  // A folder with something in it stands where the sheet belongs, so no file can be put in its
  // place.
  fs::create_directories(PrefsFolder() / "www/css.css/blocked");
  Open();
  EXPECT_EQ(KTRModule::GetPrefsValue("theme"), "");
}

}  // namespace
