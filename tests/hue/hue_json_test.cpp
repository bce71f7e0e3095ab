#include "hue/hue_json.h"

#include <gtest/gtest.h>

namespace LumivantaModule {
namespace {

TEST(HueJson, StripJSONUnwrapsByCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"[x]", "x"},
      {"[]", ""},
      {"[", ""},
      {"[{\"a\":1}]", "{\"a\":1}"},
      {"[{\"a\":1},{\"b\":2}]", "{\"a\":1},{\"b\":2}"},
      {"[abc\xc3\xa9", "abc"},  // the last character is two bytes long
      {"[ x ] ", " x ]"},       // nothing is trimmed: the last character is the blank
      {"{\"a\":1}", "{\"a\":1}"},
      {" [x]", " [x]"},
      {"", ""},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(StripJSON(text), stripped) << text;
}

TEST(HueJson, ReadsTheFirstValueOnly) {
  EXPECT_EQ(ReadHueJSON(""), HueJSON::object());
  EXPECT_EQ(ReadHueJSON(" \r\n\t"), HueJSON::object());
  const HueJSON first = ReadHueJSON(R"({"id":"a1","internalipaddress":"10.77.0.2"},{"id":"b2"})");
  EXPECT_EQ(first["id"], "a1");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_THROW(ReadHueJSON("<html>not json</html>"), nlohmann::json::parse_error);
  // Members keep the order of the text, so lamp keys are read as the bridge lists them.
  const HueJSON lamps = ReadHueJSON(R"({"10":{},"2":{},"1":{}})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : lamps.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"10", "2", "1"}));
}

TEST(HueJson, GetJSONnameSearchesDepthFirst) {
  const struct {
    const char* name;
    const char* json;
    const char* found;
  } cases[] = {
      // A member of the object itself wins over nested ones.
      {"name", R"({"state":{"name":"inner"},"name":"Living room"})", "Living room"},
      {"name", R"({"state":{"name":"inner"},"type":"x"})", "inner"},
      // In an array the first element that yields something wins.
      {"name", R"([{"a":{}},{"name":"second"}])", "second"},
      {"username", R"([{"success":{"username":"abc123"}}])", "abc123"},
      {"missing", R"({"a":{"b":{}},"c":[{}]})", ""},
      {"name", R"({})", ""},
      {"name", R"([])", ""},
      // Numbers and Booleans in their text form; values that are not containers are skipped.
      {"bri", R"({"state":{"on":true,"bri":254}})", "254"},
      {"on", R"({"state":{"on":true,"bri":254}})", "true"},
      {"name", R"({"list":[1,"x",null,{"name":"deep"}]})", "deep"},
      // Names compare exactly.
      {"Name", R"({"name":"lower"})", ""},
  };
  for (const auto& c : cases) {
    const HueJSON item = HueJSON::parse(c.json);
    EXPECT_EQ(GetJSONname(c.name, &item), c.found) << c.name << " in " << c.json;
  }
  EXPECT_EQ(GetJSONname("name", nullptr), "JSON Error");
}

std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An answer nested past any bridge's is refused, not searched until the stack runs out (a value
// built by the daemon itself, as the reader refuses such text).
TEST(HueJson, GetJSONnameRefusesDeepNesting) {
  const HueJSON deep = HueJSON::parse(Nested(100000, "{}"));
  EXPECT_EQ(GetJSONname("name", &deep), "JSON Error");
  const HueJSON deep_value = HueJSON::parse(R"({"name":)" + Nested(100000, "1") + "}");
  EXPECT_EQ(GetJSONname("name", &deep_value), "JSON Error");
  const HueJSON shallow = ReadHueJSON(Nested(40, R"({"name":"lamp"})"));
  EXPECT_EQ(GetJSONname("name", &shallow), "lamp");
}

// The reader stops at the nesting limit instead of building the tree of a hostile answer; what
// follows the first value still does not matter.
TEST(HueJson, ReadHueJSONRefusesDeepNesting) {
  EXPECT_THROW(ReadHueJSON(Nested(1000000, "")), std::exception);
  EXPECT_THROW(ReadHueJSON(R"({"lights":)" + Nested(100, "{}") + "}"), std::exception);
  EXPECT_EQ(ReadHueJSON(R"({"a":[]})" + Nested(1000, "")), HueJSON::parse(R"({"a":[]})"));
}

}  // namespace
}  // namespace LumivantaModule
