// gzip for HTTP answers: which clients take it, and streams any gunzip reads back.
#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gunzip.h"

namespace {

TEST(AcceptsGzip, ReadsTheCodingsAndTheirQualities) {
  const struct {
    const char* header;
    bool admitted;
  } cases[] = {
      {"", false},
      {"identity", false},
      {"gzip, deflate, br", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"deflate;q=1.0, gzip;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=zero", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // a named coding is not overruled by the wildcard
      {"br, *;q=0.1", true},
      {"gzipped", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::AcceptsGzip(c.header), c.admitted) << c.header;
}

TEST(Gzip, StreamsReadBackToTheirInput) {
  std::string page;
  for (int i = 0; i < 20000; ++i)
    page += "<div style=\"left:" + std::to_string(i % 640) + "px\">row</div>";
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  // Bytes that do not compress: the output outgrows its first guess.
  std::string noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise += static_cast<char>(state >> 24);
  }
  for (const std::string& input : {std::string(), std::string("a"), page, binary, noise}) {
    const std::string zipped = platform::Gzip(input);
    ASSERT_GE(zipped.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(zipped[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(zipped[1]), 0x8b);
    EXPECT_EQ(testsupport::Gunzip(zipped), input);
  }
  EXPECT_LT(platform::Gzip(page).size(), page.size() / 10);
}

}  // namespace
