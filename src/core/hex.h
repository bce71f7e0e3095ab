// Hexadecimal text of raw bytes, the stored form of encrypted passwords and keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

// Two upper-case digits per byte, no separators.
std::string HexEncode(std::string_view bytes);
// Accepts either letter case; nullopt for an odd length or a character that is not a hex digit.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace core
