// Hostile requests that must fail safely: scripts in echoed parameters, XPath in ids, paths out of
// the served folder through the real server.
#include <httplib.h>

#include "mobile_fixture.h"
#include "platform/http_server.h"
#include "support/smtp_server.h"

namespace mobiletest {
namespace {

class ProbesTest : public MobileFixture {
 protected:
  std::string Page(const std::string& target, std::int64_t level) {
    Options options;
    options.cookie = CookieFor(level);
    return Request(target, options).Body();
  }
};

TEST_F(ProbesTest, ScriptsInEchoedParametersStayText) {
  const std::string script = "%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E";
  for (const std::string& target :
       {"/cameras?cam=" + script, "/cameras?cam=0" + script + "&feed=1", "/moods?zone=" + script,
        "/moods?zone=Z-1&setting=" + script, "/cameras?width=" + script}) {
    const std::string page = Page(target, 100);
    EXPECT_FALSE(Contains(page, "<script>")) << target;
  }
  state_.LumivantaLightXML.SelectFirst("//myzones/zone").SetAttribute("name", "<script>x</script>");
  state_.LumivantaLightXML.SelectFirst("//myzones/zone")
      .SetAttribute("id", "\"><script>y</script>");
  const std::string zones = Page("/zones", 10);
  EXPECT_FALSE(Contains(zones, "<script>"));
  EXPECT_TRUE(Contains(zones, "&lt;script&gt;x&lt;/script&gt;"));
}

TEST_F(ProbesTest, XPathInSettingOrZoneReachesNothing) {
  for (const char* target :
       {"/moods?setting=x%27%20or%20%271%27%3D%271", "/moods?setting=L-D%27%20or%20%27%27%3D%27",
        "/moods?setting=%27%5D%7C%2F%2F*%7C%2F%2F*%5B%27"}) {
    const std::string page = Page(target, 10);
    EXPECT_FALSE(Contains(page, "Secret")) << target;
    EXPECT_FALSE(Contains(page, "\u2022")) << target;
  }
  EXPECT_TRUE(calls_.empty());
  const std::string zone = Page("/moods?zone=%27%20or%20%271%27%3D%271", 100);
  EXPECT_FALSE(Contains(zone, "Kitchen"));
  EXPECT_TRUE(Contains(zone, "Zones</a></h1></div><div class=\"footer\">"));
}

TEST_F(ProbesTest, CameraAddressPostingAWrongPasswordIsAnOrdinaryClient) {
  Options camera;
  camera.remote = kCameraIp;
  camera.body = "pw=guess";
  EXPECT_TRUE(Contains(Request("/cameras", camera).Body(), "name=\"pw\""));
  EXPECT_TRUE(state_.WrongPWDelay.contains(kCameraIp));
}

// Through the real server: the path arrives decoded, and each header comes once.
TEST_F(ProbesTest, EncodedParentPiecesThroughTheServer) {
  platform::ServerOptions options;
  options.port = testsupport::FreeLoopbackPort();
  platform::HttpServer server(options, std::ref(*router_), "127.0.0.1");
  ASSERT_TRUE(server.Listen());
  httplib::Client client("127.0.0.1", options.port);
  for (const char* target : {"/public/%2e%2e/%2e%2e/LumivantaDaemon_prefs.xml",
                             "/public/..%2f..%2fLumivantaDaemon_prefs.xml",
                             "/public/%2E%2E/%2E%2E/LumivantaDaemon_prefs.xml"}) {
    const auto result = client.Get(target);
    ASSERT_TRUE(result) << target;
    EXPECT_EQ(result->status, 404) << target;
    EXPECT_FALSE(Contains(result->body, "admin-pw")) << target;
    EXPECT_EQ(result->get_header_value_count("Server"), 1u);
    EXPECT_EQ(result->get_header_value_count("Connection"), 1u);
    EXPECT_EQ(result->get_header_value("Connection"), "close");
  }
  httplib::Headers forged{{"X-Real-IP", "10.0.0.1"}};
  const auto login = client.Post("/?admin=redirect", forged, std::string("pw=") + kAdminPw,
                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  const std::string set_cookie = login->get_header_value("Set-Cookie");
  EXPECT_TRUE(Contains(set_cookie, "HttpOnly"));
  EXPECT_TRUE(Contains(set_cookie, "SameSite=Strict"));
  server.Stop();
}

}  // namespace
}  // namespace mobiletest
