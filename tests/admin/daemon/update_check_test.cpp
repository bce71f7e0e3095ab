// The update check against an update service stand-in, and the dialog the page shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "admin/daemon/daemon_settings_fixture.h"
#include "admin/daemon/settings_rows.h"
#include "admin/daemon/update_dialog.h"
#include "support/http_test_server.h"
#include "support/test_certificate.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

TEST(UpdateVersion, IsNewerOnlyWhenThreeFieldsNameAHigherVersion) {
  struct Case {
    const char* answer;
    bool newer;
  };
  // All answers are judged against 2.2.2. Fields count as numbers from left to right: 10.0.0 is
  // newer although its text sorts before 2, and 1.1000.0 is not, however large its second field. A
  // trailing newline is accepted; two or four fields are not.
  for (const Case& c : {Case{"2.2.3", true},
                        {"2.3.0", true},
                        {"3.0.0", true},
                        {"10.0.0", true},
                        {"2.2.3\n", true},
                        {"2.2.2", false},
                        {"2.1.9", false},
                        {"1.9.9", false},
                        {"1.1000.0", false},
                        {"2.2", false},
                        {"2.2.3.1", false},
                        {"", false},
                        {"<html>404</html>", false},
                        {"-1.99.99", false}}) {
    EXPECT_EQ(admin::IsNewerVersion(c.answer, 2, 2, 2), c.newer) << c.answer;
  }
}

TEST(UpdateLocation, NamesTheArchiveOnAPlainHostPath) {
  struct Case {
    const char* location;
    bool ok;
  };
  for (const Case& c : {Case{"updates.example/LumivantaDaemon/LumivantaDaemon.zip", true},
                        {"host:8443/dl/LUMIVANTADAEMON.ZIP", true},
                        {"host/LumivantaDaemon.zip\n", false},
                        {"host/LumivantaDaemon.zip ", false},
                        {"Daemon.zip", false},
                        {"/LumivantaDaemon.zip", false},
                        {"evil@host/LumivantaDaemon.zip", false},
                        {"host/a\"onload=x/LumivantaDaemon.zip", false}}) {
    EXPECT_EQ(admin::IsArchiveLocation(c.location), c.ok) << c.location;
  }
}

// The service answers on its own threads while the test runs on another, so the mutex guards what
// both touch during a check: the silent flag and the list of paths asked for.
class UpdateCheckTest : public DaemonSettingsTest {
 protected:
  // The check is put in place before a page opens, because a page runs it as soon as it is shown.
  // A test that wants other answers must therefore set them before its first call for a session or
  // page.
  UpdateCheckTest() {
    service.Server().Get(
        R"(/LumivantaDaemon/mac/(version|location)\.txt)",
        [this](const httplib::Request& request, httplib::Response& answer) {
          std::unique_lock guard(mutex);
          // The wait gives up the mutex, so SetSilent and Asked can still take it. A path is
          // recorded only after the silence, so a request being held is not yet in the list.
          silence_ended.wait(guard, [this] { return !silent; });
          asked.push_back(request.path);
          answer.set_content(request.path.find("version") != std::string::npos ? version : location,
                             "text/plain");
        });
    service.Start();
    ModuleLoop();
    services->CheckForUpdates = [this](admin::UpdateCheckDone done) {
      admin::CheckForUpdates({service.BaseUrl(), certificate.certificate}, 2, 2, 2,
                             std::move(done));
    };
  }
  // Runs before the members are destroyed. A handler still waiting for the silence to end would
  // otherwise never return.
  ~UpdateCheckTest() override { SetSilent(false); }

  Strings Asked() {
    std::lock_guard guard(mutex);
    return asked;
  }
  // While silent, the service answers nothing.
  void SetSilent(bool on) {
    {
      // Changed under the mutex so that a handler cannot miss it between testing the flag and
      // starting to wait.
      std::lock_guard guard(mutex);
      silent = on;
    }
    silence_ended.notify_all();
  }
  // One check as the page makes it; whether it offers an update.
  bool Check() {
    // The answer may come on another thread after InSession has returned, so the wait for it is
    // outside that call. It has no time limit: a check that never reports would hang the test.
    std::promise<bool> offered;
    InSession([&] { services->CheckForUpdates([&](bool o) { offered.set_value(o); }); });
    return offered.get_future().get();
  }

  // Members are built in the order they are declared: the certificate needs the folder, and the
  // server at the end needs the certificate.
  testsupport::TempFolder certificate_folder;
  testsupport::TestCertificate certificate =
      testsupport::MakeTestCertificate(certificate_folder.Path());
  std::mutex mutex;
  std::condition_variable silence_ended;
  bool silent = false;
  // By default the service names a version above 2.2.2 and an acceptable location, so a check
  // offers an update.
  std::string version = "2.2.3", location = "updates.example/dl/LumivantaDaemon.zip";
  Strings asked;
  // Last: it goes first, so a request let go by the destructor still finds what it writes to.
  testsupport::HttpTestServer service{certificate};
};

TEST_F(UpdateCheckTest, ANewerVersionOpensTheDialogWhichSendsTheBrowserToTheArchive) {
  admin::LumivantaAdminPage& page = CurrentPage();  // its Shown ran the check
  EXPECT_EQ(Asked(),
            (Strings{"/LumivantaDaemon/mac/version.txt", "/LumivantaDaemon/mac/location.txt"}));
  EXPECT_EQ(module.UpdateVersion, "2.2.3");
  ASSERT_TRUE(page.UpdateDialog1.Visible());
  EXPECT_EQ(page.UpdateDialog1.Width(), 358);
  EXPECT_EQ(page.UpdateDialog1.Height(), 192);
  ASSERT_EQ(page.UpdateDialog1.Children().size(), 1u);
  // The cast is to a reference, so a child of another type throws and fails the test.
  auto& dialog = dynamic_cast<admin::UpdateDialog&>(*page.UpdateDialog1.Children()[0]);
  EXPECT_EQ(dialog.Label1.Text(), "A new update is available!");

  // Another session's check empties the module's location: this dialog keeps its own.
  module.UpdateLocation.clear();
  EXPECT_EQ(Urls(browser.Click(dialog.UpdateBtn1)),
            Strings{"https://updates.example/dl/LumivantaDaemon.zip"});
  EXPECT_TRUE(page.UpdateDialog1.Visible());
  browser.Click(dialog.UpdateBtn2);
  EXPECT_FALSE(page.UpdateDialog1.Visible());
}

TEST_F(UpdateCheckTest, NoNewerVersionAsksNoLocationAndABadLocationOffersNothing) {
  version = "2.2.2";
  CurrentSession();  // the page's own check has run
  // Drops the request of the page's own check; otherwise the version file would be listed twice
  // below.
  asked.clear();
  EXPECT_FALSE(Check());
  EXPECT_EQ(Asked(), Strings{"/LumivantaDaemon/mac/version.txt"});
  EXPECT_EQ(module.UpdateVersion, "2.2.2");
  EXPECT_EQ(module.UpdateLocation, "");

  // Now the version is higher, but the newline makes the location unacceptable. The module still
  // keeps the text as received, so it is the offer that is withheld, not the value.
  version = "2.3.0";
  location = "updates.example/dl/LumivantaDaemon.zip\n";
  EXPECT_FALSE(Check());
  EXPECT_EQ(module.UpdateLocation, location);
  EXPECT_FALSE(CurrentPage().UpdateDialog1.Visible());
}

TEST_F(UpdateCheckTest, ThePageShowsOnceTheServiceHasAnsweredAndOtherSessionsGoOnMeanwhile) {
  admin::LumivantaAdminPage& page = CurrentPage();
  EXPECT_TRUE(AnotherSessionAnswered());  // its own check done before the silence
  // The page's first check has already opened the dialog. Hiding it lets the last line prove that
  // the second check opened it again.
  InSession([&] { page.UpdateDialog1.Hide(); });
  asked.clear();
  SetSilent(true);
  // Showing the page again starts a new check, and the answer to this post is held until that
  // check reports.
  StartedPost shown = Start(page, "sh");
  EXPECT_TRUE(shown.StillHeld());
  EXPECT_TRUE(AnotherSessionAnswered());
  EXPECT_TRUE(shown.StillHeld());
  EXPECT_FALSE(page.UpdateDialog1.Visible());
  SetSilent(false);
  EXPECT_EQ(shown.Answer()["status"], 200);
  EXPECT_EQ(Asked(),
            (Strings{"/LumivantaDaemon/mac/version.txt", "/LumivantaDaemon/mac/location.txt"}));
  EXPECT_TRUE(page.UpdateDialog1.Visible());
}

TEST_F(UpdateCheckTest, ASilentServiceOffersNothingOnceTheVersionsTimeIsUp) {
  // Lets the page's own check finish while the service still answers, so that the time measured
  // below belongs to one check alone.
  CurrentSession();
  SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Check());
  // The HTTP client keeps its time limit on its own clock, in whole milliseconds: its 3 s can end
  // a fraction of a millisecond before this clock shows them.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(3) - std::chrono::milliseconds(50));
  // The page's check had left 2.2.3 here, so the empty text shows that a check without an answer
  // clears the old result.
  EXPECT_EQ(module.UpdateVersion, "");
  EXPECT_EQ(module.UpdateLocation, "");
}

TEST_F(DaemonSettingsTest, WithoutAServiceNothingIsAsked) {
  module.UpdateVersion = "2.2.3";
  // Starts out empty, so a callback that never came would not pass for false. It is compared right
  // after the call, which means the callback has to run before CheckForUpdates returns.
  std::optional<bool> offered;
  admin::CheckForUpdates({}, 2, 2, 2, [&](bool o) { offered = o; });
  EXPECT_EQ(offered, false);
  EXPECT_EQ(module.UpdateVersion, "");
}

}  // namespace
}  // namespace admintest
