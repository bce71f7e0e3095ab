// The toolkit behind the daemon's HTTP server: requests and answers convert both ways.
#include "ui/platform_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http_server/http_server.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

class PlatformBindingTest : public UiTest {};

TEST_F(PlatformBindingTest, AnEventRequestTravelsThroughTheDaemonServerTypes) {
  ui::Button* button = nullptr;
  int actions = 0;
  ui::HttpResponse page;
  auto s = Open(
      [&](ui::Page& p) {
        button = new ui::Button(&p);
        button->Action = [&] { ++actions; };
      },
      &page);
  platform::HttpServerResponse opened;
  ui::ToPlatform(page, opened);
  ASSERT_EQ(opened.Cookies().size(), 1u);
  EXPECT_EQ(opened.Cookies()[0].value, s->Identifier());
  EXPECT_TRUE(opened.Cookies()[0].http_only);
  EXPECT_EQ(opened.Cookies()[0].same_site, "Strict");

  platform::HttpServerRequest req;
  req.method = "POST";
  req.path = "ui/event";
  req.cookies["lvsid"] = s->Identifier();
  req.headers["Origin"] = "http://10.77.0.1";
  req.headers["Host"] = "10.77.0.1";
  req.headers["X-LV-Token"] = s->PageToken();
  req.body = nlohmann::json({{"ev", Ev(*button, "ac")}}).dump();
  ui::HttpRequest converted = ui::FromPlatform(req);
  EXPECT_EQ(converted.path, "/ui/event");
  EXPECT_EQ(converted.Header("origin"), "http://10.77.0.1");
  ui::HttpResponse answer;
  ASSERT_TRUE(host_.Handle(converted, answer));
  platform::HttpServerResponse res;
  ui::ToPlatform(answer, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(actions, 1);
  EXPECT_NE(res.Header("Content-Type").find("application/json"), std::string::npos);

  answer.file = std::make_shared<platform::UniqueFd>();  // a file that could not be opened
  platform::HttpServerResponse missing;
  ui::ToPlatform(answer, missing);
  EXPECT_EQ(missing.status, 404);
  ui::Session::Scope scope(s.get());
  delete button;
}

// A 15 MB event post is refused from its head, whether it lacks the page's token, carries
// another page's or is simply too large: its body is neither held nor parsed.
TEST_F(PlatformBindingTest, AHugeEventPostIsRefusedBeforeItsBodyIsRead) {
  auto s = Open();
  platform::ServerOptions options;
  options.port = 18090;
  platform::HttpServer server(
      options, [](const auto&, auto& response) { response.status = 404; }, "127.0.0.1");
  ui::MountToolkit(server, host_);
  ASSERT_TRUE(server.Listen());
  std::string body = "[0";
  while (body.size() < 15 * 1024 * 1024) body += ",0";
  body += "]";
  const struct {
    const char* what;
    std::string token;
    int status;
  } kPosts[] = {
      {"the session cookie only", "", 403},
      {"another page's token", "0123456789abcdef", 403},
      {"the page's own token", s->PageToken(), 413},
  };
  const auto post_each = [&] {
    for (const auto& post : kPosts) {
      SCOPED_TRACE(post.what);
      testsupport::RawConnection connection("127.0.0.1", options.port);
      std::string head =
          "POST /ui/event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
          "application/json\r\nCookie: lvsid=" +
          s->Identifier() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      if (!post.token.empty()) head += std::string(ui::kTokenHeader) + ": " + post.token + "\r\n";
      ASSERT_TRUE(connection.Send(head + "\r\n"));
      connection.Send(body);  // the server may close before it has all
      const std::string answer = connection.ReadUntilClosed(std::chrono::seconds(30));
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(post.status)) << answer;
    }
  };
  // A first round touches what any request touches once (the loop threads' stacks, the
  // allocator's pools); the second is measured.
  post_each();
  const long resident = testsupport::StatusKb("VmRSS");
  testsupport::ResetPeakMemory();
  post_each();
  // Generous: reading the body alone would take 15 MB, taking it apart some 280 MB.
  EXPECT_LT(testsupport::StatusKb("VmHWM") - resident, 8 * 1024);
  server.Stop();
}

}  // namespace
}  // namespace uitest
