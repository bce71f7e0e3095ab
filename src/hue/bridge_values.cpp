#include "hue/bridge_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace LumivantaModule {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsHueKey(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiAlnum);
}

bool IsIPv4Address(std::string_view text) {
  in_addr address{};
  return !text.empty() && text.size() <= 15 &&
         ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

bool IsHueUserName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsAsciiAlnum(c) || c == '-' || c == '_';
  });
}

}  // namespace LumivantaModule
