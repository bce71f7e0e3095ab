// Text from outside (a browser, a unit, a stored file) made into well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every byte that does not begin a well-formed UTF-8 sequence (overlong forms and
// surrogates included) replaced by U+FFFD; well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

}  // namespace platform
