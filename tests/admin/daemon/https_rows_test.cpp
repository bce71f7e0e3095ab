// The HTTPS rows: their texts, the subject field's warning, the hint and the certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/daemon/daemon_settings_fixture.h"
#include "platform/files.h"
#include "platform/process.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Both conditions must hold for the "enabled" texts: HTTPS served on 8433 reads the same as HTTPS
// not served on 443.
TEST_F(DaemonSettingsTest, TheRowsSayEnabledOnlyWhileHttpsIsServedOn443) {
  struct Case {
    int port;
    bool served;
    const char* label;
    const char* button;
  };
  for (const Case& c :
       {Case{443, true, "HTTPS encrypted access is enabled on port 443",
             "De-activate HTTPS access"},
        Case{443, false, "Activate HTTPS encrypted access on port 443", "Activate HTTPS access"},
        Case{8433, true, "Activate HTTPS encrypted access on port 443", "Activate HTTPS access"}}) {
    // Set before the panel opens, because each case reads the texts of a newly opened panel.
    services->SSLPort = c.port;
    services->ServesHttps = c.served;
    admin::MDSettings& panel = OpenPanel();
    EXPECT_EQ(panel.Label7.Text(), c.label);
    EXPECT_EQ(panel.UpdateBtn2.Caption(), c.button);
  }
}

TEST_F(DaemonSettingsTest, EveryPressOnTheSubjectWarnsAndTheHintNamesThePreferenceFolder) {
  SetPref("SSLcnf", "/CN=stored");
  admin::MDSettings& panel = OpenPanel();
  const Strings warning{"DO NOT change the text in this field unless you know what you are doing!"};
  // Comparing the whole list also proves that exactly one box came up.
  EXPECT_EQ(MessageBoxes(browser.Event(panel.CNFld, "md")), warning);
  // The field is disabled when the panel opens; the first press enables it, and the second press
  // must warn all the same.
  EXPECT_TRUE(panel.CNFld.Enabled());
  EXPECT_EQ(MessageBoxes(browser.Event(panel.CNFld, "md")), warning);

  // The hint is a command line to paste into a shell, so the folder is expected in its shell form,
  // not as the plain path.
  const std::string folder = platform::ToShellPath(KTRModule::prefsFolder());
  EXPECT_EQ(MessageBoxes(browser.Click(panel.UpdateBtn2)),
            Strings{"To activate HTTPS on port 8433 please restart LumivantaDaemon with the \" "
                    "--SecurePort=8433 --certificate=" +
                    folder +
                    "/LumivantaDaemon.crt\" option like this:\n\n/path/to/LumivantaDaemon "
                    "--SecurePort=8433 --certificate=" +
                    folder + "/LumivantaDaemon.crt --Port=8080"});
  EXPECT_EQ(Pref("SSLcnf"), "/CN=stored");
}

TEST_F(DaemonSettingsTest, ACertificateIsMadeForTheSubjectAndAFailureIsReported) {
  ModuleLoop();
  admin::MDSettings& panel = OpenPanel();
  browser.Event(panel.CNFld, "md");
  // The quotes and semicolons are part of the subject. It must reach openssl as one argument, and
  // the message and the preference must repeat it unchanged.
  browser.Type(panel.CNFld, "/CN=10.77.0.1/O=myHome/OU=Me'; touch injected; '");
  const Strings boxes = MessageBoxes(browser.Click(panel.UpdateBtn3));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            "A new self signed SSL certificate with the Comon Name /CN=10.77.0.1/O=myHome/OU=Me'; "
            "touch injected; ' was created successfully.");
  // The hint that UpdateBtn2 gives follows the success message; rfind with position 0 tests only
  // the beginning.
  EXPECT_EQ(boxes[1].rfind("To activate HTTPS on port 8433", 0), 0u);
  EXPECT_EQ(Pref("SSLcnf"), "/CN=10.77.0.1/O=myHome/OU=Me'; touch injected; '");
  const fs::path combined = KTRModule::prefsFolder() / "LumivantaDaemon.crt";
  // The file holds the private key beside the certificate, so its mode must be exactly 0600.
  EXPECT_EQ(fs::status(combined).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string pem = platform::ReadFile(combined);
  EXPECT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(pem.find("PRIVATE KEY"), std::string::npos);
  const auto subject =
      platform::RunProcess({"openssl", "x509", "-noout", "-subject", "-in", combined.string()});
  EXPECT_NE(subject.output.find("CN = 10.77.0.1"), std::string::npos) << subject.output;
  // A shell reading the subject would have run the touch and left this file in the working folder.
  EXPECT_FALSE(fs::exists("injected"));

  // A subject openssl refuses: the failure is told, and the certificate in place is kept.
  browser.Type(panel.CNFld, "not a subject");
  const Strings refused = MessageBoxes(browser.Click(panel.UpdateBtn3));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("The SSL certificate could not be created: ", 0), 0u);
  // Comparing the whole content shows that a refused subject neither truncates nor rewrites the
  // earlier file.
  EXPECT_EQ(platform::ReadFile(combined), pem);
}

// The program of that name on PATH, or "".
fs::path OnPath(const std::string& name) {
  // An unset PATH is read as empty, so the loop finds nothing and the result is an empty path.
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return {};
}

TEST_F(DaemonSettingsTest, ThePressIsAnsweredWithTheOutcomeAndOtherSessionsGoOnMeanwhile) {
  ModuleLoop();
  // Looked up before PATH changes; otherwise the script below would find itself and exec itself
  // without end.
  const fs::path openssl = OnPath("openssl");
  ASSERT_FALSE(openssl.empty());
  // An openssl that waits until the gate is open.
  testsupport::TempFolder bin;
  const fs::path gate = bin / "gate";
  // The script polls for the gate file every 0.05 seconds, then becomes the real openssl with its
  // arguments unchanged.
  std::ofstream(bin / "openssl") << "#!/bin/sh\nwhile [ ! -e '" << gate.string()
                                 << "' ]; do sleep 0.05; done\nexec '" << openssl.string()
                                 << "' \"$@\"\n";
  fs::permissions(bin / "openssl", fs::perms::owner_all);
  // The scratch folder comes first so that its openssl wins; the rest stays because the script
  // needs sleep.
  const std::string path = bin.Path().string() + ":" + std::getenv("PATH");
  testsupport::ScopedEnv on_path{"PATH", path.c_str()};

  admin::MDSettings& panel = OpenPanel();
  EXPECT_TRUE(AnotherSessionAnswered());
  browser.Event(panel.CNFld, "md");
  browser.Type(panel.CNFld, "/CN=held.example");
  // The click is sent event by event, so that only its last event, "ac", is started without
  // waiting for the answer.
  browser.Event(panel.UpdateBtn3, "md");
  browser.Event(panel.UpdateBtn3, "mu");
  StartedPost press = Start(panel.UpdateBtn3, "ac");
  EXPECT_TRUE(press.StillHeld());
  EXPECT_TRUE(AnotherSessionAnswered());
  // Asked again after the other session was served: this proves that its answer came during the
  // press and not after it.
  EXPECT_TRUE(press.StillHeld());
  // Creating the file opens the gate. The temporary stream is closed at the end of the statement,
  // before the answer is awaited.
  std::ofstream(gate).put('\n');
  const Strings boxes = MessageBoxes(press.Answer());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            "A new self signed SSL certificate with the Comon Name /CN=held.example was created "
            "successfully.");
  EXPECT_EQ(boxes[1].rfind("To activate HTTPS on port 8433", 0), 0u);
  EXPECT_TRUE(fs::exists(KTRModule::prefsFolder() / "LumivantaDaemon.crt"));
}

TEST_F(DaemonSettingsTest, WithoutOpensslThePressSaysSo) {
  ModuleLoop();
  testsupport::TempFolder empty;
  testsupport::ScopedEnv on_path{"PATH", empty.Path().c_str()};
  admin::MDSettings& panel = OpenPanel();
  // One box only: after a failure the restart hint does not follow.
  EXPECT_EQ(MessageBoxes(browser.Click(panel.UpdateBtn3)),
            Strings{"The SSL certificate could not be created: the program openssl could not be "
                    "started."});
  EXPECT_FALSE(fs::exists(KTRModule::prefsFolder() / "LumivantaDaemon.crt"));
}

}  // namespace
}  // namespace admintest
