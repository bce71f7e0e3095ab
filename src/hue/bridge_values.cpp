/*
 * Checks text character by character before it goes into a URL or the store. The emptiness tests
 * are needed because std::all_of is true for an empty range.
 */
#include "hue/bridge_values.h"

#include <algorithm>
#include <string>

#include "platform/net_interfaces.h"

namespace LumivantaModule {
namespace {

// Plain range comparisons keep the result independent of the locale, unlike std::isalnum.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsHueKey(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiAlnum);
}

bool IsIPv4Address(std::string_view text) {
  return platform::IsIPv4Address(text);
}

bool IsHueUserName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsAsciiAlnum(c) || c == '-' || c == '_';
  });
}

}  // namespace LumivantaModule
