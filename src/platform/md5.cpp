#include "platform/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {
namespace {

// Fetched once: the digest EVP_md5() names is looked up among the providers at every use.
const EVP_MD* Md5Digest() {
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return digest;
}

}  // namespace

std::string Md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* const md5 = Md5Digest();
  if (md5 == nullptr || EVP_Digest(text.data(), text.size(), digest, &length, md5, nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Md5Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : Md5(text)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace platform
