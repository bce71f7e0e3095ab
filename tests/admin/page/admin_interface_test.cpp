// The administration interface behind the daemon's HTTP server: the router's admin entry opens a
// session on the page, and the toolkit's routes serve its pictures.
#include <httplib.h>

#include "admin/page/admin_page_fixture.h"
#include "admin/page/stand_in_views.h"
#include "platform/http_server/http_server.h"
#include "support/source_tree.h"

namespace admintest {
namespace {

TEST_F(AdminPageTest, TheAdminEntryOpensASessionOnTheAdminPage) {
  admin::AdminInterface admin(testsupport::SourceDir() / "Resources", services);
  platform::ServerOptions options;
  options.port = 8080;
  // The handler refers to the admin interface, which is declared first and so outlives the server.
  // Every request is entered under "login-1", the name by which the session is ended below.
  platform::HttpServer server(
      options,
      [&admin](const platform::HttpServerRequest& request, platform::HttpServerResponse& response) {
        admin.Entry(request, response, "login-1");
      },
      "127.0.0.1");
  // The toolkit's routes are added before the server starts to listen, so the picture request
  // below can find them.
  admin.Mount(server);
  ASSERT_TRUE(server.Listen());

  httplib::Client client("127.0.0.1", 8080);
  auto page = client.Get("/?admin=Lumivanta");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Lumivanta Daemon Admin</title>"), std::string::npos);
  EXPECT_NE(page->body.find(".MenuBkgndSel{"), std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_EQ(admin.Host().SessionCount(), 1u);

  auto picture = client.Get("/ui/pictures/f1.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  // A PNG file begins with one non-text byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(picture->body.substr(1, 3), "PNG");

  // The session ends with the login that opened it.
  admin.LoginEnded("login-2");
  EXPECT_EQ(admin.Host().SessionCount(), 1u);
  admin.LoginEnded("login-1");
  EXPECT_EQ(admin.Host().SessionCount(), 0u);
  server.Stop();
}

TEST_F(AdminPageTest, ANewSessionHasTheShortIdleLimitAndTheLoggedOutNotice) {
  // Opens the session by a direct call, without a server, and finds it again through the first
  // cookie of the response.
  ui::HttpResponse r = admin::OpenAdminSession(host, ui::HttpRequest{}, services);
  ASSERT_EQ(r.status, 200);
  auto session = host.FindSession(r.cookies.at(0).value);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Timeout(), std::chrono::minutes(6));

  // The opening's commands travel in the page's boot block.
  auto from = r.body.find("<script type=\"application/json\" id=\"lv-boot\">");
  ASSERT_NE(from, std::string::npos);
  // Moves past the end of the opening tag, so that only the JSON between the tags is parsed.
  from = r.body.find('>', from) + 1;
  auto boot = nlohmann::json::parse(r.body.substr(from, r.body.find("</script>", from) - from));
  std::string script;
  for (const auto& c : boot["cmds"])
    if (c.contains("js")) script += c["js"].get<std::string>();
  EXPECT_NE(script.find(ui::kDisconnectCaptionId), std::string::npos) << script;
  // Parsing the JSON has removed its own escaping. The backslashes still expected before the
  // quotes belong to the string inside the script.
  EXPECT_NE(script.find("You have been logged out <br>due to inactivity.<br><br>"
                        "<a href=\\\"/?admin=OK\\\">&#x21BB; Click here to log in again.</a>"),
            std::string::npos)
      << script;
}

}  // namespace
}  // namespace admintest
