#include "platform/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using nlohmann::json;

std::string Arrays(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string Objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

TEST(OutsideJson, NestingUpToTheLimitIsReadAndPastItRefused) {
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {Arrays(kMaxOutsideJsonDepth), false},
      {Arrays(kMaxOutsideJsonDepth + 1), true},
      {Objects(kMaxOutsideJsonDepth), false},
      {Objects(kMaxOutsideJsonDepth + 1), true},
      // Mixed, and deep in the last member of an otherwise flat value.
      {Arrays(kMaxOutsideJsonDepth / 2, Objects(kMaxOutsideJsonDepth / 2)), false},
      {R"({"a":1,"b":[1,2],"c":)" + Arrays(kMaxOutsideJsonDepth) + "}", true},
      // Siblings do not add up: only the depth counts.
      {"[" + Arrays(kMaxOutsideJsonDepth - 1) + "," + Arrays(kMaxOutsideJsonDepth - 1) + "]",
       false},
      // Unclosed: the refusal comes before the end of the text is missed.
      {std::string(4 * 1024 * 1024, '['), true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 80);
    if (c.refused) {
      EXPECT_THROW(ParseOutsideJson<json>(c.text), JsonTooDeep) << shown;
    } else {
      EXPECT_NO_THROW(ParseOutsideJson<json>(c.text)) << shown;
    }
  }
}

TEST(OutsideJson, ReadsValuesAsTheLibraryDoes) {
  const std::string text = R"({"z":[1,-2,3.5,"x\u00e9",true,null],"a":{"b":{}}})";
  EXPECT_EQ(ParseOutsideJson<json>(text), json::parse(text));
  // The ordered kind keeps the members in the order of the text.
  const auto ordered = ParseOutsideJson<nlohmann::ordered_json>(text);
  EXPECT_EQ(ordered.begin().key(), "z");
  EXPECT_EQ(ordered.dump(), nlohmann::ordered_json::parse(text).dump());
}

TEST(OutsideJson, TextAfterTheValue) {
  EXPECT_THROW(ParseOutsideJson<json>(R"({"a":1} x)"), json::parse_error);
  EXPECT_EQ(ParseOutsideJson<json>(R"({"a":1},{"b":2})", /*first_value_only=*/true),
            json::parse(R"({"a":1})"));
  for (const char* text : {"", "<html>", R"({"a":)", "[1,]"}) {
    EXPECT_THROW(ParseOutsideJson<json>(text, true), json::parse_error) << text;
  }
}

}  // namespace
}  // namespace platform
