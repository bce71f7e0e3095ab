// The toolkit's own JSON writer gives the browser exactly the text the JSON library would.
#include "ui/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ui {
namespace {

using nlohmann::json;

std::string LibraryText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(JsonText, StringsAreWrittenAsTheLibraryWritesThem) {
  const std::string strings[] = {
      "",
      "plain",
      R"(<div id="w1" class="lv lv-label">a \ b</div>)",
      std::string("nul\0and\x01\x1f\x7f", 10),
      "\b\t\n\f\r",
      "Kök \xF0\x9F\x92\xA1 \xE2\x82\xAC",  // two-, four- and three-byte forms
      "cut \xC3",                           // a sequence cut short at the end
      "\xC3 mid",                           // ... and in the middle
      "\xC0\xAF overlong",
      "\xE0\x80\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 past the last code point",
      "\xF5\x80\x80\x80 \xFF\xFE",
      "\x80 lone continuation",
      "a\"b\xC3\xA9\"\\c",  // quotes around a two-byte form, close together
      "x\"\ty\"",           // a control character between quotes
      // Quotes only after long plain markup, then nothing else: the room taken for the plain
      // text must grow to twice the rest.
      "<p title='x'>" + std::string(40, 'm') + std::string(64, '"') + std::string(9, '\\'),
  };
  for (const std::string& s : strings) {
    EXPECT_EQ(JsonText(s), LibraryText(s)) << s;
    // Keys take the same escaping.
    EXPECT_EQ(JsonText(json{{s, 1}}), LibraryText(json{{s, 1}})) << s;
    // Long text is scanned sixteen or eight bytes at a time: each case at every place in such
    // a block, plain text before and after it.
    for (std::size_t lead = 0; lead <= 16; ++lead) {
      const std::string padded = std::string(lead, 'p') + s + std::string(17, 'q');
      EXPECT_EQ(JsonText(padded), LibraryText(padded)) << lead << " " << s;
    }
  }
}

TEST(JsonText, NestedAnswersMatchTheLibrary) {
  const json values[] = {
      json::object(),
      json::array(),
      nullptr,
      json{{"ops", json::array({{{"add", "w3"}, {"html", "<b class=\"x\">\xFF</b>"}},
                                {{"rm", "w4"}},
                                {{"id", "w5"}, {"attrs", {{"title", nullptr}, {"x", ""}}}}})},
           {"cmds", json::array({{{"msg", "Line 1\nLine 2"}}})},
           {"gone", true}},
      json{{"n", -12}, {"u", 18446744073709551615ull}, {"d", 0.1}, {"big", 1e300}, {"f", false}},
      json::array({json::array(), json::object(), 3.5, "x"}),
  };
  for (const json& v : values) EXPECT_EQ(JsonText(v), LibraryText(v)) << LibraryText(v);
}

}  // namespace
}  // namespace ui
