/*
 * Fills a string in place from OpenSSL's generator; on failure it throws, so zero filler never
 * reaches a caller.
 */
#include "platform/random_bytes.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace platform {

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

}  // namespace platform
