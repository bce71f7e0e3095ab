// The daemon's admin entry: after the admin password, "/?admin=..." opens the administration page,
// and the page's toolkit routes and pictures are served.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>

#include "e2e/daemon_process.h"
#include "support/temp_folder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST(AdminEntryEndToEnd, TheAdminPasswordOpensTheAdministrationPage) {
  testsupport::TempFolder home;
  DaemonProcess daemon(home.Path(), {"--Port=" + std::to_string(kPort),
                                     "--SecurePort=" + std::to_string(kSecurePort)});
  std::smatch match;
  const std::string printed = daemon.Stdout();
  ASSERT_TRUE(
      std::regex_search(printed, match, std::regex("Initial admin password: ([A-Za-z0-9]{16})\n")));
  ASSERT_TRUE(HttpGet("/"));

  httplib::Client client("127.0.0.1", kPort);
  auto refused = client.Get("/?admin=Lumivanta");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body.find("Lumivanta Daemon Admin"), std::string::npos);
  EXPECT_EQ(refused->get_header_value("Set-Cookie").find("lvsid"), std::string::npos);

  auto login =
      client.Post("/?admin=redirect", "pw=" + match[1].str(), "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  std::string cookie;
  for (const auto& [name, value] : login->headers)
    if (name == "Set-Cookie" && value.starts_with("lvn4="))
      cookie = value.substr(0, value.find(';'));
  ASSERT_FALSE(cookie.empty());

  auto page = client.Get("/?admin=Lumivanta", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Lumivanta Daemon Admin</title>"), std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("lvsid="), std::string::npos);
  // The application's launch and off-line texts, for the browser to show.
  EXPECT_NE(page->body.find(">Launching...<"), std::string::npos);
  EXPECT_NE(page->body.find(">The application has gone off-line. Please try again later.<"),
            std::string::npos);

  auto picture = client.Get("/ui/pictures/adminlogoX1.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");

  // No page may be framed by another site's page: the login form, the administration page and
  // the mobile pages alike.
  auto mobile = client.Get("/");
  ASSERT_TRUE(mobile);
  for (const auto* answer : {&refused, &page, &mobile}) {
    EXPECT_TRUE((*answer)->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_EQ((*answer)->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ((*answer)->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  }
  EXPECT_FALSE(picture->has_header("X-Frame-Options"));

  // The page's files are kept by the browser: asked again with their validator, they move no
  // body.
  for (const char* path : {"/ui/pictures/adminlogoX1.png", "/ui/lv-ui.js"}) {
    auto file = client.Get(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    const std::string etag = file->get_header_value("ETag");
    ASSERT_FALSE(etag.empty()) << path;
    auto again = client.Get(path, {{"If-None-Match", etag}});
    ASSERT_TRUE(again) << path;
    EXPECT_EQ(again->status, 304) << path;
    EXPECT_TRUE(again->body.empty()) << path;
  }

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(10s), 0);
}

}  // namespace
}  // namespace e2e
