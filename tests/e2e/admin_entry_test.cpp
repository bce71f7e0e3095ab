// The daemon's admin entry: after the admin password, "/?admin=..." opens the administration page,
// and the page's toolkit routes and pictures are served.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/temp_folder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kArguments = {"--Port=" + std::to_string(kPort),
                                             "--SecurePort=" + std::to_string(kSecurePort)};

std::string InitialPassword(const DaemonProcess& daemon) {
  std::smatch match;
  const std::string& printed = daemon.Stdout();
  if (!std::regex_search(printed, match, std::regex("Initial admin password: ([A-Za-z0-9]{16})\n")))
    return "";
  return match[1].str();
}

// "name=value" of the cookie `name` the answer sets, "" when it sets none.
std::string SetCookie(const httplib::Result& answer, const std::string& name) {
  for (const auto& [header, value] : answer->headers)
    if (header == "Set-Cookie" && value.starts_with(name + "="))
      return value.substr(0, value.find(';'));
  return "";
}

std::string AdminLogin(httplib::Client& client, const std::string& password) {
  auto login =
      client.Post("/?admin=redirect", "pw=" + password, "application/x-www-form-urlencoded");
  return login ? SetCookie(login, "lvn4") : "";
}

TEST(AdminEntryEndToEnd, TheAdminPasswordOpensTheAdministrationPage) {
  testsupport::TempFolder home;
  DaemonProcess daemon(home.Path(), kArguments);
  const std::string password = InitialPassword(daemon);
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(HttpGet("/"));

  httplib::Client client("127.0.0.1", kPort);
  auto refused = client.Get("/?admin=Lumivanta");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body.find("Lumivanta Daemon Admin"), std::string::npos);
  EXPECT_EQ(refused->get_header_value("Set-Cookie").find("lvsid"), std::string::npos);

  const std::string cookie = AdminLogin(client, password);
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

// A login outlives a restart of the daemon; its logout ends it, and the admin page it opened,
// while a copy of its cookie is still about.
TEST(AdminEntryEndToEnd, ALoginOutlivesARestartAndEndsAtItsLogout) {
  testsupport::TempFolder home;
  std::string password;
  std::string cookie;
  {
    DaemonProcess first(home.Path(), kArguments);
    password = InitialPassword(first);
    ASSERT_FALSE(password.empty());
    ASSERT_TRUE(HttpGet("/"));
    httplib::Client client("127.0.0.1", kPort);
    cookie = AdminLogin(client, password);
    ASSERT_FALSE(cookie.empty());
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitForExit(10s), 0);
  }
  DaemonProcess daemon(home.Path(), kArguments);
  ASSERT_TRUE(HttpGet("/"));
  httplib::Client client("127.0.0.1", kPort);
  auto page = client.Get("/?admin=Lumivanta", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  ASSERT_NE(page->body.find("<title>Lumivanta Daemon Admin</title>"), std::string::npos);
  std::smatch token;
  ASSERT_TRUE(std::regex_search(page->body, token, std::regex("data-token=\"([^\"]+)\"")));
  const std::string session = SetCookie(page, "lvsid");
  const auto ping = [&] {
    auto answer = client.Post("/ui/ping", {{"Cookie", session}, {"X-LV-Token", token[1].str()}}, "",
                              "text/plain");
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(ping(), 200);

  auto logout = client.Get("/logout", {{"Cookie", cookie}});
  ASSERT_TRUE(logout);
  EXPECT_EQ(ping(), 410);
  auto again = client.Get("/?admin=Lumivanta", {{"Cookie", cookie}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body.find("Lumivanta Daemon Admin"), std::string::npos);
  auto prefs = client.Get("/dlxml?doc=prefs", {{"Cookie", cookie}});
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->body.find(password), std::string::npos);

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(10s), 0);
}

}  // namespace
}  // namespace e2e
