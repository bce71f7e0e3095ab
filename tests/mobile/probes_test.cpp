// Hostile requests that must fail safely: scripts in echoed parameters, XPath in ids, paths out of
// the served folder through the real server.
#include <httplib.h>

#include <chrono>

#include "mobile_fixture.h"
#include "platform/http_server/http_server.h"
#include "support/raw_connection.h"
#include "support/smtp_server.h"

namespace mobiletest {
namespace {

// Checks that requests carrying markup, XPath or climbing paths get ordinary answers with none of
// the probe's aims in them. Three tests hand the request to the fixture's router directly through
// Request. The other two put the same router behind an HttpServer on a loopback port, because they
// depend on how a request looks on the wire: percent codes in the path, repeated headers, and a
// declared length that differs from the bytes sent. There Listen has to succeed before a client
// connects, and the server is stopped while the router it refers to still exists.
class ProbesTest : public MobileFixture {
 protected:
  std::string Page(const std::string& target, std::int64_t level) {
    Options options;
    options.cookie = CookieFor(level);
    return Request(target, options).Body();
  }
};

TEST_F(ProbesTest, ScriptsInEchoedParametersStayText) {
  // The encoded quote and closing bracket come first, so an unescaped echo inside an attribute
  // would end the attribute and its tag before the script element opens.
  const std::string script = "%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E";
  for (const std::string& target :
       {"/cameras?cam=" + script, "/cameras?cam=0" + script + "&feed=1", "/moods?zone=" + script,
        "/moods?zone=Z-1&setting=" + script, "/cameras?width=" + script}) {
    const std::string page = Page(target, 100);
    EXPECT_FALSE(Contains(page, "<script>")) << target;
  }
  // Here the markup sits in the stored zone, not in the request. The path selects the zone by
  // position, so the second call still finds it after its name has changed.
  state_.LumivantaLightXML.SelectFirst("//myzones/zone").SetAttribute("name", "<script>x</script>");
  state_.LumivantaLightXML.SelectFirst("//myzones/zone")
      .SetAttribute("id", "\"><script>y</script>");
  const std::string zones = Page("/zones", 10);
  EXPECT_FALSE(Contains(zones, "<script>"));
  // Shows that the zone really was on the page; the check above would also pass if the page had
  // left it out.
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
  // Level 100 is the highest level these tests use, so a low level can't be the reason that
  // Kitchen is absent.
  const std::string zone = Page("/moods?zone=%27%20or%20%271%27%3D%271", 100);
  EXPECT_FALSE(Contains(zone, "Kitchen"));
  // The heading runs straight into the footer, so the page lists nothing between them.
  EXPECT_TRUE(Contains(zone, "Zones</a></h1></div><div class=\"footer\">"));
}

TEST_F(ProbesTest, CameraAddressPostingAWrongPasswordIsAnOrdinaryClient) {
  Options camera;
  camera.remote = kCameraIp;
  camera.body = "pw=guess";
  EXPECT_TRUE(Contains(Request("/cameras", camera).Body(), "name=\"pw\""));
  // A failed password is held against the camera's address as well; being a known camera earns no
  // exception.
  EXPECT_TRUE(state_.WrongPWDelay.contains(kCameraIp));
}

// Through the real server: the path arrives decoded, and each header comes once.
TEST_F(ProbesTest, EncodedParentPiecesThroughTheServer) {
  platform::ServerOptions options;
  options.port = testsupport::FreeLoopbackPort();
  // std::ref makes the server call the fixture's own router, so these requests meet the same state
  // as the direct ones.
  platform::HttpServer server(options, std::ref(*router_), "127.0.0.1");
  ASSERT_TRUE(server.Listen());
  httplib::Client client("127.0.0.1", options.port);
  // Three spellings of one climb: whole pieces encoded, only the slashes encoded, and upper-case
  // hex. The first parent piece leaves public, the second leaves the served folder.
  for (const char* target : {"/public/%2e%2e/%2e%2e/LumivantaDaemon_prefs.xml",
                             "/public/..%2f..%2fLumivantaDaemon_prefs.xml",
                             "/public/%2E%2E/%2E%2E/LumivantaDaemon_prefs.xml"}) {
    const auto result = client.Get(target);
    ASSERT_TRUE(result) << target;
    EXPECT_EQ(result->status, 404) << target;
    EXPECT_FALSE(Contains(result->body, "admin-pw")) << target;
    // A header set by both the router and the server would count 2 here.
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

// The router takes small bodies only, and says so from the head: a declared length past its cap,
// or a file for a path that takes none, is refused before the body comes.
TEST_F(ProbesTest, BodiesPastTheRoutersCapAreRefusedFromTheHead) {
  using namespace std::chrono_literals;
  platform::ServerOptions options;
  options.port = testsupport::FreeLoopbackPort();
  platform::HttpServer server(options, std::ref(*router_), "127.0.0.1");
  server.SetHeadCheck(mobile::RouterBodyAllowance);  // as the daemon wires it
  ASSERT_TRUE(server.Listen());
  // The length is a free argument, so a head can declare a body that is never sent.
  const auto head = [](const std::string& target, const std::string& type, std::size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + kBrowser +
           "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const std::string part =
      "--cut\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  // Never sent; only its size goes into the declared length below.
  const std::string end = "\r\n--cut--\r\n";
  const std::string form = "application/x-www-form-urlencoded";
  // The third case declares exactly the cap and sends all of it: the 3 bytes of pw= and
  // kMaxRouterBody - 3 letters. It shows that the limit itself is still accepted.
  const struct {
    const char* what;
    std::string sent;  // the head and what of the body goes before the answer is read
    const char* status;
  } kCases[] = {
      {"a form a byte past the cap, its head alone", head("/", form, mobile::kMaxRouterBody + 1),
       "HTTP/1.1 413"},
      {"a 9 MB file to a path of none",
       head("/no-such-page", "multipart/form-data; boundary=cut",
            part.size() + 9 * 1024 * 1024 + end.size()) +
           part,
       "HTTP/1.1 413"},
      {"a form at the cap",
       head("/", form, mobile::kMaxRouterBody) +
           "pw=" + std::string(mobile::kMaxRouterBody - 3, 'x'),
       "HTTP/1.1 200"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::RawConnection connection("127.0.0.1", options.port);
    ASSERT_TRUE(connection.Connected());
    EXPECT_TRUE(connection.Send(c.sent));
    // If the server waited for the rest of a declared body, the answer would still be empty after
    // these 10 seconds and the case would fail.
    const std::string answer = connection.ReadUntilClosed(10s);
    EXPECT_TRUE(answer.starts_with(c.status))
        << (answer.empty() ? "no answer within 10 s" : answer.substr(0, answer.find("\r\n")));
  }
  server.Stop();
}

}  // namespace
}  // namespace mobiletest
