// The toolkit behind the daemon's HTTP server: requests and answers convert both ways.
#include "ui/platform_binding.h"

#include <gtest/gtest.h>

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
  req.body = nlohmann::json({{"token", s->PageToken()}, {"ev", Ev(*button, "ac")}}).dump();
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

}  // namespace
}  // namespace uitest
