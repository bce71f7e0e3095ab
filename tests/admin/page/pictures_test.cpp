// Every picture the administration page and its views name is a PNG of its size in Resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "admin/page/pictures.h"
#include "support/source_tree.h"

namespace {

// Proves that each listed picture URL leads to a file whose opening bytes form a PNG header with
// the listed size. The helper joins four bytes, highest first, so 00 00 00 18 gives 24, and its
// caller makes sure that at + 3 lies inside the data. The cast keeps bytes above 7F from turning
// negative.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(AdminPictures, EachNamedPictureIsAPngOfItsSize) {
  namespace pictures = admin::pictures;
  const struct {
    std::string url;
    std::uint32_t width, height;
  } cases[] = {
      {pictures::f1(), 24, 24},
      {pictures::f2(), 24, 24},
      {pictures::add_24x24(), 24, 24},
      {pictures::remov_24x24(), 24, 24},
      {pictures::equalizer_32x32(), 32, 32},
      {pictures::edit_16x16(), 16, 16},
      {pictures::checked(), 16, 16},
      {pictures::unchecked(), 16, 16},
  };
  const std::string prefix = "/ui/pictures/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(c.url.rfind(prefix, 0), 0u);
    std::ifstream in(testsupport::SourceDir() / "Resources" / c.url.substr(prefix.size()),
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as empty and stops here, before the fixed positions up to byte 23 are
    // used.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian(bytes, 16), c.width);
    EXPECT_EQ(BigEndian(bytes, 20), c.height);
  }
}

}  // namespace
