// Bytes from the system's cryptographic random source, for tokens and passwords.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// `count` random bytes. Throws std::runtime_error when the source gives none.
std::string RandomBytes(std::size_t count);

}  // namespace platform
