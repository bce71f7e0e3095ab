#include "platform/outside_json.h"

#include <gtest/gtest.h>

#include <optional>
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

// `count` values in all: an array of count - 1 numbers, or an object of count - 1 members.
std::string FlatArray(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 1; i < count; ++i) text += i == 1 ? "0" : ",0";
  return text + "]";
}

std::string FlatObject(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 1; i < count; ++i) {
    text += (i == 1 ? "\"" : ",\"") + std::to_string(i) + "\":\"v\"";
  }
  return text + "}";
}

TEST(OutsideJson, ValuesUpToTheLimitAreReadAndPastItRefused) {
  const struct {
    std::string text;
    std::optional<std::size_t> limit;  // the default when none
    bool refused;
  } cases[] = {
      {FlatArray(kMaxOutsideJsonValues), {}, false},
      {FlatArray(kMaxOutsideJsonValues + 1), {}, true},
      // A caller's own limit; nested arrays and objects count as values too, a key does not.
      {FlatObject(1000), 1000, false},
      {FlatObject(1001), 1000, true},
      {R"({"a":[1,{"b":null}],"c":"x"})", 6, false},
      {R"({"a":[1,{"b":null}],"c":"x"})", 5, true},
      {R"([[],{},true,false,1.5,-2,"s"])", 8, false},
      {R"([[],{},true,false,1.5,-2,"s"])", 7, true},
      // Unclosed: refused as soon as the count passes, before the missing end is noticed.
      {[] {
         std::string text = "[";
         for (int i = 0; i < 1 << 16; ++i) text += "0,";
         return text;
       }(),
       10, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 60) + " (limit " +
                              std::to_string(c.limit.value_or(kMaxOutsideJsonValues)) + ")";
    const auto parse = [&] {
      return c.limit ? ParseOutsideJson<json>(c.text, false, kMaxOutsideJsonDepth, *c.limit)
                     : ParseOutsideJson<json>(c.text);
    };
    if (c.refused) {
      EXPECT_THROW(parse(), JsonTooLarge) << shown;
    } else {
      EXPECT_NO_THROW(parse()) << shown;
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
