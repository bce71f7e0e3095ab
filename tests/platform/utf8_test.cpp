#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ValidUtf8, WellFormedTextStaysAndEveryBrokenByteBecomesAReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string valid;
  } cases[] = {
      {"", ""},
      {"Kök \xF0\x9F\x92\xA1", "Kök \xF0\x9F\x92\xA1"},  // two- and four-byte forms
      {"a\xC3", "a" + r},                                  // cut short
      {"\xC0\xAF", r + r},                                 // overlong '/'
      {"\xE0\x80\xAF", r + r + r},                         // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                 // past U+10FFFF
      {"\xFF" "ok", r + "ok"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is well-formed UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.text), c.valid);
}

}  // namespace
}  // namespace platform
