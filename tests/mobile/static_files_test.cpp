// The served folder, its content types and error answers, and the number patterns of the pages.
#include "mobile/static_files.h"
#include "mobile/text_format.h"
#include "mobile_fixture.h"

namespace mobiletest {
namespace {

// Tests the file side of the pages below the router: the content type found from a name, the
// number patterns, and ServeStaticFile on the fixture's folder. The first two are plain functions
// run over tables. StaticFilesTest calls ServeStaticFile with paths that have no leading slash, so
// no login decision stands in between, and goes through Request where the router's part matters as
// well.
TEST(ContentTypeTest, ByTheLastPieceOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"photo.jpeg", ""},
      {"archive.tar.zip", "application/zip"},
      {"README", "?/?"},
      {"", "?/?"},
      {"name.", ""},
      {"a.m4p", "audio/mp4"},
      {"a.ico", "image/x-icon"},
      {"a.js", ""},
  };
  // Two failures are told apart: a name without a dot gives ?/?, while a name with an unlisted
  // last piece gives an empty type.
  for (const auto& [name, type] : cases) EXPECT_EQ(mobile::echoContentType(name), type) << name;
}

TEST(NumberPatternTest, Patterns) {
  const std::tuple<double, const char*, const char*> cases[] = {
      {0, "###.0", ".0"},   {30, "###.0", "30.0"}, {0.25, "###.0%", "25.0%"}, {0, "###.0%", ".0%"},
      {0.1, "#.###", ".1"}, {1, "#.###", "1"},     {0.1234, "#.###", ".123"}, {5, "00", "05"},
      {12, "00", "12"},     {2, "0", "2"},         {-1.26, "###.0", "-1.3"},
  };
  // A # drops a needless zero and a 0 keeps it, so 0 gives .0 under ###.0 and 5 gives 05 under 00.
  // A percent sign multiplies by 100: 0.25 becomes 25.0%.
  for (const auto& [value, pattern, text] : cases) {
    EXPECT_EQ(mobile::FormatPattern(value, pattern), text) << value << " " << pattern;
  }
}

class StaticFilesTest : public MobileFixture {
 protected:
  platform::HttpServerResponse Serve(const std::string& path) {
    platform::HttpServerResponse response;
    mobile::ServeStaticFile(response, www_, path);
    return response;
  }
};

TEST_F(StaticFilesTest, FilesFoldersAndCacheHeaders) {
  EXPECT_TRUE(Serve("sub//deeper/").HasFile());
  EXPECT_EQ(Serve("sub/deeper").Header("Content-Type"), "text/html");
  EXPECT_EQ(Serve("sub").status, 404);
  // Names that begin with cam, in either case, are not cached; mycam.jpg below has it elsewhere
  // and keeps the hour.
  for (const char* name : {"cam1.jpg", "CamFront.jpg"}) {
    EXPECT_EQ(Serve(name).Header("Cache-Control"), "no-cache, no-store, must-revalidate");
  }
  EXPECT_EQ(Serve("mycam.jpg").Header("Cache-Control"), "max-age=3600");
  EXPECT_EQ(Serve("README").Header("Content-Type"), "?/?");
  EXPECT_EQ(Serve("photo.jpeg").Header("Content-Type"), "");
}

TEST_F(StaticFilesTest, NothingOutsideTheServedFolder) {
  // The file really exists, so a 404 for it comes from the path check and not from a missing file.
  std::ofstream(www_.parent_path() / "secret.txt") << "dpw";
  // Both links lie inside the folder and point out of it. The text of such a path has no parent
  // piece, so only following the link reveals where it ends.
  fs::create_symlink(www_.parent_path() / "secret.txt", www_ / "public" / "link.txt");
  fs::create_symlink(www_.parent_path(), www_ / "public" / "up");
  for (const char* path :
       {"public/../../LumivantaDaemon_prefs.xml", "public/../../secret.txt", "../secret.txt",
        "public/./a.png", "public/link.txt", "public/up/secret.txt", "public/..\\..\\secret.txt"}) {
    const auto response = Serve(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_FALSE(response.HasFile()) << path;
  }
  Options anonymous;
  // Files under /public are served without a login, so this must be a 404 and not the login page.
  const auto routed = Request("/public/../../LumivantaDaemon_prefs.xml", anonymous);
  EXPECT_EQ(routed.status, 404);
  EXPECT_FALSE(routed.HasFile());
}

TEST_F(StaticFilesTest, MissingServedFolderAnswers404EvenForFreeNames) {
  fs::remove_all(www_);
  const auto response = Request("/css.css");
  EXPECT_EQ(response.status, 404);
  // A free name must not fall back to the login form when its file can't be found.
  EXPECT_FALSE(Contains(response.Body(), "name=\"pw\""));
}

}  // namespace
}  // namespace mobiletest
