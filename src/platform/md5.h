// MD5 digests: the login token, the address report's key and HTTP digest answers use them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The 16 digest bytes of `text`.
std::string Md5(std::string_view text);
// The digest as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);

}  // namespace platform
