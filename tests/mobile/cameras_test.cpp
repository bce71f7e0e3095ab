// The cameras page and the camera picture relayed from a camera.
#include <chrono>

#include "mobile_fixture.h"
#include "support/http_test_server.h"

namespace mobiletest {
namespace {

// The end of a live picture's img tag. Each load, or each error after 2 seconds, sets src again
// with a new time; cutting just behind the last "t=" replaces the old time, so the address doesn't
// grow.
constexpr std::string_view kTail =
    "&t=\" onload='setTimeout(function() {src = src.substring(0, (src.lastIndexOf(\"t=\")+2))+(new "
    "Date()).getTime()})' onerror='setTimeout(function() {src = src.substring(0, "
    "(src.lastIndexOf(\"t=\")+2))+(new Date()).getTime()}, 2000)' alt='' />";

class CamerasTest : public MobileFixture {
 protected:
  platform::HttpServerResponse Get(const std::string& target) {
    Options options;
    options.cookie = CookieFor(20);
    return Request(target, options);
  }
};

TEST_F(CamerasTest, GridHasATileForEachUsableCameraAtItsPosition) {
  // Without a width the tiles take 50. The links go from cam=0 to cam=2: a camera left out keeps
  // its number, so later ones are not renumbered.
  const std::string images = Get("/cameras").Body();
  EXPECT_TRUE(Contains(images,
                       "<div class=\"menu\"><h1><a href=\"/\">&lt; Home</a> <a "
                       "href=\"/alarm\">&lt; IP-Alarm</a></h1></div><div "
                       "class=\"footer\"><p>IP-Camera Images</p></div><div "
                       "class=\"footer\"><a href=\"/cameras?cam=0&width=50\"><img "
                       "width=\"50%\" src=\"/campicture?cam=0\"></a><a "
                       "href=\"/cameras?cam=2&width=50\"><img width=\"50%\" "
                       "src=\"/campicture?cam=2\"></a></div>"));
  // Pins the length of the literal, which is split over several lines, so a slip in editing it
  // shows here first.
  ASSERT_EQ(kTail.size(), 235u);
  // With feed=1 the tile's link carries feed and width on, and the picture gets the reloading
  // tail.
  const std::string streams = Get("/cameras?feed=1&width=33").Body();
  EXPECT_TRUE(Contains(streams,
                       "<a href=\"/cameras?cam=2&feed=1&width=33\"><img width=\"33%\" "
                       "src=\"/campicture?cam=2" +
                           std::string(kTail) + "</a>"));
  EXPECT_TRUE(Contains(streams, "IP-Camera Streams"));
  // A width that is no number counts as 0, not as the missing width's 50.
  EXPECT_TRUE(Contains(Get("/cameras?feed=2&width=abc").Body(), "width=\"0%\""));
}

TEST_F(CamerasTest, SingleAndMissingCameraViews) {
  // One camera fills the page at 100%, whatever the grid's width; the link back drops cam but
  // keeps feed. The camera's name comes out escaped.
  const std::string single = Get("/cameras?cam=0&feed=1").Body();
  EXPECT_TRUE(Contains(single,
                       "</a> <a href=\"/cameras?feed=1&width=50\">&lt; All "
                       "Cams</a></h1></div>"));
  EXPECT_TRUE(Contains(single,
                       "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2>Front "
                       "&lt;door&gt;</h2></div></div><div class=\"footer\"><img "
                       "width=\"100%\" src=\"/campicture?cam=0" +
                           std::string(kTail) + "</div></div>"));
  const std::string missing = Get("/cameras?cam=3").Body();
  EXPECT_TRUE(Contains(missing, "<div class=\"footer\"><p>Camera does not exist</p></div>"));
  EXPECT_FALSE(Contains(missing, "IP-Camera Images"));
  // Turning the setting off makes the whole page a 404. It holds for later requests too, so this
  // check comes last.
  KTRModule::SetPrefsValue("ipalarm", "0");
  const auto off = Get("/cameras");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.Body(), "<html><p>404 - Page Not Found</p></html>");
}

TEST_F(CamerasTest, EveryViewSendsTheAccessNotificationWhenItIsOn) {
  KTRModule::SetPrefsValue("camaxsemail", "watcher@example.org");
  Get("/cameras");
  // An address alone sends nothing; MonitorCamAxs must be on as well.
  EXPECT_TRUE(mails_.empty());
  state_.MonitorCamAxs = true;
  // Even a view of a camera that isn't there is notified.
  Get("/cameras?cam=9");
  ASSERT_EQ(mails_.size(), 1u);
  const platform::MailMessage& mail = mails_[0].message;
  EXPECT_EQ(mail.from, "daemon@example.org");
  EXPECT_EQ(mail.to, std::vector<std::string>{"watcher@example.org"});
  EXPECT_EQ(mail.subject, "Lumivanta Notification");
  EXPECT_EQ(mail.headers[0].second, "Lumivanta Daemon 2.2.2");
  EXPECT_TRUE(Contains(mail.body, "Your Lumivanta Alarm camera images were viewed on "));
  EXPECT_TRUE(Contains(mail.body, " by 10.77.0.5"));
  EXPECT_EQ(mails_[0].server.security, platform::SmtpSecurity::kPlain);
}

TEST_F(CamerasTest, PictureRelaysTheCamerasAnswerWithItsCredentials) {
  // A megabyte, as a full-size snapshot may be: far past the HTTP client's default answer cap.
  std::string jpeg = "\xff\xd8";
  // As 7 and 256 share no factor, the bytes run through all 256 values, zero included, before
  // repeating; a relay that treated the picture as text would show.
  for (std::size_t i = 0; jpeg.size() < 1024 * 1024; ++i) jpeg += static_cast<char>(i * 7 % 256);
  context_->timings.camera_picture = std::chrono::seconds(10);  // ample on a busy machine
  testsupport::HttpTestServer camera;
  // The handler reads jpeg by reference, so jpeg is declared before the server and outlives it.
  camera.Server().Get("/snap.jpg", [&](const httplib::Request& request, httplib::Response& r) {
    if (request.get_header_value("Authorization") != "Basic dTpw") {
      r.status = 401;
      r.set_header("WWW-Authenticate", "Basic realm=\"cam\"");
      r.set_content("no", "text/html");
      return;
    }
    r.set_content(jpeg, "image/jpeg");
  });
  camera.Start();
  const auto cam = state_.AlarmXML.SelectFirst("//cam");
  cam.SetAttribute("imgURL", camera.BaseUrl() + "/snap.jpg");
  // 0.9 is cut down to camera 0; rounding would ask for camera 1.
  const auto picture = Get("/campicture?cam=0.9&t=123");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.Body().size(), jpeg.size());
  // Compared as a bool, so a mismatch doesn't print a megabyte of bytes.
  EXPECT_TRUE(picture.Body() == jpeg);
  EXPECT_EQ(picture.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(picture.Header("Cache-Control"), "no-cache, no-store, must-revalidate");

  cam.SetAttribute("pw", "wrong");
  // Without cam the first camera is meant. Its 401 is passed on, but the type stays image/jpeg
  // although the camera said text/html.
  const auto refused = Get("/campicture");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("Content-Type"), "image/jpeg");

  EXPECT_EQ(Get("/campicture?cam=-1").status, 404);
  EXPECT_EQ(Get("/campicture?cam=3").status, 404);
}

TEST_F(CamerasTest, UnreachableCameraGivesNoContentWhenItsTimeIsUp) {
  const auto start = std::chrono::steady_clock::now();
  const auto picture = Get("/campicture?cam=2");
  EXPECT_EQ(picture.status, 204);
  EXPECT_EQ(picture.Body(), "");
  // The clock starts before the request, so the measured time covers the whole wait; an answer
  // given at the first failed connection would come too early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
}

}  // namespace
}  // namespace mobiletest
