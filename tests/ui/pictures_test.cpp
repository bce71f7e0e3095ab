/*
 * Asks a SessionHost for files of a temporary pictures folder: a picture is answered with its
 * bytes, also after its file is gone, and other paths get 404.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"
#include "ui/session_host.h"

namespace {

// The host must claim the path even when its answer is 404.
ui::HttpResponse Get(ui::SessionHost& host, const std::string& path) {
  ui::HttpRequest r;
  r.path = path;
  ui::HttpResponse answer;
  EXPECT_TRUE(host.Handle(r, answer));
  return answer;
}

TEST(Pictures, ServedByNameFromTheFolderAndKeptAfterTheFirstRead) {
  testsupport::TempFolder dir;
  std::ofstream(dir.Path() / "f1.png", std::ios::binary) << "PNGBYTES";
  std::ofstream(dir.Path() / "secret.txt") << "no";
  ui::SessionHostOptions o;
  o.pictures_dir = dir.Path().string();
  ui::SessionHost host(o);

  EXPECT_EQ(ui::PictureURL("f1"), "/ui/pictures/f1.png");
  auto a = Get(host, ui::PictureURL("f1"));
  EXPECT_EQ(a.status, 200);
  ASSERT_TRUE(a.shared_body);
  EXPECT_EQ(*a.shared_body, "PNGBYTES");
  EXPECT_EQ(a.content_type, "image/png");
  std::filesystem::remove(dir.Path() / "f1.png");
  const auto again = Get(host, "/ui/pictures/f1.png").shared_body;
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "PNGBYTES");

  // secret.txt exists in the folder and the bytes of f1.png are still kept, so these two are
  // refused for their paths, not for want of a file.
  for (const char* bad : {"/ui/pictures/secret.txt", "/ui/pictures/../f1.png", "/ui/pictures/.png",
                          "/ui/pictures/missing.png"})
    EXPECT_EQ(Get(host, bad).status, 404) << bad;
}

}  // namespace
