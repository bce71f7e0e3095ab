// The browser keeps the toolkit's files: each answer carries a validator, and a request naming
// the current one is answered "304 Not Modified" without a body. Every answer sends the one copy
// the host holds. The page itself is never kept, and it leaves the map library out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/http_server/response.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "ui/platform_binding.h"
#include "ui/static_file.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

class StaticFileTest : public UiTest {
 protected:
  ui::HttpResponse Get(const std::string& path, const std::string& header = "",
                       const std::string& value = "") {
    ui::HttpRequest r;
    r.path = path;
    if (!header.empty()) r.headers.emplace(header, value);
    ui::HttpResponse answer;
    EXPECT_TRUE(host_.Handle(r, answer));
    return answer;
  }
};

TEST_F(StaticFileTest, ARequestWithTheCurrentValidatorGetsNoBody) {
  for (const char* path : {"/ui/lv-ui.js", "/ui/lv-ui.css", "/ui/leaflet/leaflet.js"}) {
    ui::HttpResponse full = Get(path);
    ASSERT_EQ(full.status, 200) << path;
    ASSERT_TRUE(full.shared_body && !full.shared_body->empty()) << path;
    const std::string etag = full.GetHeader("ETag");
    ASSERT_EQ(etag.size(), 34u) << path;
    EXPECT_EQ(full.GetHeader("Cache-Control"), "no-cache") << path;

    struct Case {
      std::string header, value;
      int status;
    };
    const Case cases[] = {
        {"if-none-match", etag, 304},
        {"if-none-match", "\"old\", W/" + etag, 304},
        {"if-none-match", "*", 304},
        {"if-none-match", "\"old\"", 200},
        {"if-modified-since", full.GetHeader("Last-Modified"), 304},
        {"if-modified-since", "Thu, 01 Jan 1970 00:00:00 GMT", 200},
    };
    for (const auto& c : cases) {
      ui::HttpResponse again = Get(path, c.header, c.value);
      EXPECT_EQ(again.status, c.status) << path << " " << c.header << ": " << c.value;
      EXPECT_EQ(again.shared_body == nullptr, c.status == 304) << path;
      EXPECT_TRUE(again.body.empty()) << path;
      EXPECT_EQ(again.GetHeader("ETag"), etag) << path;
    }
  }
}

// Many slow readers of the map script at once cost the daemon the file once: each answer, down to
// the body the server writes from, points at the bytes the host read, and none is a copy.
TEST_F(StaticFileTest, EveryAnswerSendsTheOneCopyTheHostHolds) {
  std::ifstream in(testsupport::SourceDir() / "web/node_modules/leaflet/dist/leaflet.js",
                   std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(on_disk.size(), 100'000u);
  std::vector<platform::HttpServerResponse::BodyPiece> sent;
  for (int i = 0; i < 2; ++i) {
    platform::HttpServerResponse res;
    ui::ToPlatform(Get("/ui/leaflet/leaflet.js"), res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "text/javascript; charset=utf-8");
    auto pieces = res.TakeBody();
    ASSERT_EQ(pieces.size(), 1u);
    sent.push_back(std::move(pieces[0]));
  }
  EXPECT_EQ(sent[0].text, on_disk);
  EXPECT_EQ(sent[0].text.data(), sent[1].text.data());
  EXPECT_EQ(sent[0].owner, sent[1].owner);
  EXPECT_EQ(sent[0].owner->data(), sent[0].text.data());
}

TEST_F(StaticFileTest, ValidatorsFollowTheContent) {
  testsupport::TempFolder dir;
  const auto path = dir / "a.css";
  std::ofstream(path) << "a{}";
  auto one = ui::StaticFile::Read(path, "text/css");
  std::ofstream(path) << "b{}";
  auto two = ui::StaticFile::Read(path, "text/css");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->etag, two->etag);
  EXPECT_FALSE(ui::StaticFile::Read(dir / "missing.css", "text/css"));
}

TEST_F(StaticFileTest, ThePageLeavesTheMapLibraryOutAndShowsTheLaunchText) {
  ui::HttpResponse page;
  Open({}, &page);
  EXPECT_EQ(page.body.find("leaflet"), std::string::npos);
  EXPECT_NE(page.body.find(">Launching...<"), std::string::npos);
  EXPECT_NE(page.body.find(">The application has gone off-line. Please try again later.<"),
            std::string::npos);
  EXPECT_EQ(page.GetHeader("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace uitest
