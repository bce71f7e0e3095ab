// The update check against an update service stand-in, and the dialog the page shows.
#include <gtest/gtest.h>

#include <mutex>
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

class UpdateCheckTest : public DaemonSettingsTest {
 protected:
  UpdateCheckTest() {
    service.Server().Get(
        R"(/LumivantaDaemon/mac/(version|location)\.txt)",
        [this](const httplib::Request& request, httplib::Response& answer) {
          std::lock_guard guard(mutex);
          asked.push_back(request.path);
          answer.set_content(request.path.find("version") != std::string::npos ? version : location,
                             "text/plain");
        });
    service.Start();
    services->CheckForUpdates = [this] {
      return admin::CheckForUpdates({service.BaseUrl(), certificate.certificate}, 2, 2, 2);
    };
  }
  Strings Asked() {
    std::lock_guard guard(mutex);
    return asked;
  }

  testsupport::TempFolder certificate_folder;
  testsupport::TestCertificate certificate =
      testsupport::MakeTestCertificate(certificate_folder.Path());
  testsupport::HttpTestServer service{certificate};
  std::mutex mutex;
  std::string version = "2.2.3", location = "updates.example/dl/LumivantaDaemon.zip";
  Strings asked;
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
  asked.clear();
  EXPECT_FALSE(InSession([this] { return services->CheckForUpdates(); }));
  EXPECT_EQ(Asked(), Strings{"/LumivantaDaemon/mac/version.txt"});
  EXPECT_EQ(module.UpdateVersion, "2.2.2");
  EXPECT_EQ(module.UpdateLocation, "");

  version = "2.3.0";
  location = "updates.example/dl/LumivantaDaemon.zip\n";
  EXPECT_FALSE(InSession([this] { return services->CheckForUpdates(); }));
  EXPECT_EQ(module.UpdateLocation, location);
  EXPECT_FALSE(CurrentPage().UpdateDialog1.Visible());
}

TEST_F(DaemonSettingsTest, WithoutAServiceNothingIsAsked) {
  EXPECT_FALSE(admin::CheckForUpdates({}, 2, 2, 2));
  EXPECT_EQ(module.UpdateVersion, "");
}

}  // namespace
}  // namespace admintest
