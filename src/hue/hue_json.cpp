#include "hue/hue_json.h"

#include "platform/outside_json.h"

namespace LumivantaModule {
namespace {

constexpr char kJsonError[] = "JSON Error";

// Bridge answers nest a few levels; an answer nested deeper than this is refused rather than
// searched (and written out), since every level takes stack.
constexpr int kMaxDepth = 64;

struct TooDeep {};

// Whether `value` nests no deeper than `depth` levels.
bool WithinDepth(const HueJSON& value, int depth) {
  if (!value.is_object() && !value.is_array()) return true;
  if (depth == 0) return false;
  for (const auto& child : value) {
    if (!WithinDepth(child, depth - 1)) return false;
  }
  return true;
}

std::string ValueText(const HueJSON& value, int depth) {
  if (value.is_string()) return value.get<std::string>();
  if (!WithinDepth(value, depth)) throw TooDeep{};
  return value.dump();
}

std::string Search(std::string_view name, const HueJSON& item, int depth) {
  if (depth == 0) throw TooDeep{};
  if (item.is_object()) {
    const auto direct = item.find(std::string(name));
    if (direct != item.end()) return ValueText(*direct, depth - 1);
  }
  if (item.is_object() || item.is_array()) {
    for (const auto& child : item) {
      if (!child.is_object() && !child.is_array()) continue;
      std::string found = Search(name, child, depth - 1);
      if (!found.empty()) return found;
    }
  }
  return "";
}

}  // namespace

HueJSON ReadHueJSON(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return HueJSON::object();
  return platform::ParseOutsideJson<HueJSON>(text, /*first_value_only=*/true);
}

std::string StripJSON(std::string_view text) {
  if (text.empty() || text.front() != '[') return std::string(text);
  text.remove_prefix(1);
  if (text.empty()) return "";
  std::size_t last = text.size() - 1;
  // Back over UTF-8 continuation bytes to the first byte of the last character.
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return std::string(text.substr(0, last));
}

std::string GetJSONname(std::string_view name, const HueJSON* item) {
  if (item == nullptr) return kJsonError;
  try {
    return Search(name, *item, kMaxDepth);
  } catch (...) {
    return kJsonError;
  }
}

}  // namespace LumivantaModule
