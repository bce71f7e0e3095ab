// The browser keeps the toolkit's files: each answer carries a validator, and a request naming
// the current one is answered "304 Not Modified" without a body. The page itself is never kept,
// and it leaves the map library out.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"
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
    ASSERT_FALSE(full.body.empty()) << path;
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
      EXPECT_EQ(again.body.empty(), c.status == 304) << path;
      EXPECT_EQ(again.GetHeader("ETag"), etag) << path;
    }
  }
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
