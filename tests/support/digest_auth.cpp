/*
 * Recomputes the hash a client should have sent for a digest challenge and compares it with the
 * one it did send. The header is first split into named fields, then the fields with a known
 * expected value are compared, and the hash is computed only when those agree. Nothing is kept
 * between calls, so the caller has to supply the nonce it issued.
 */
#include "support/digest_auth.h"

#include <openssl/evp.h>

#include <map>

namespace testsupport {
namespace {

// MD5 in lower-case hex, straight from OpenSSL: the camera's side of digest auth does not reuse
// the daemon's digest code, so a fault there cannot cancel out.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x3f becomes "3f", and MD5's 16 bytes become 32 characters.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// The fields of a Digest Authorization header; quoted values may hold commas.
std::map<std::string, std::string> DigestFields(const std::string& header) {
  std::map<std::string, std::string> fields;
  std::size_t at = 7;  // after "Digest "
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
    const std::size_t equals = header.find('=', at);
    // Trailing text without an equals sign ends the parse; the fields found so far are kept.
    if (equals == std::string::npos) break;
    const std::string key = header.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (at < header.size() && header[at] == '"') {
      const std::size_t close = header.find('"', at + 1);
      // Without a closing quote the length is larger than what is left, and substr cuts it at the
      // header's end, so the rest becomes the value.
      value = header.substr(at + 1, close - at - 1);
      at = close == std::string::npos ? header.size() : close + 1;
    } else {
      const std::size_t comma = header.find(',', at);
      value = header.substr(at, comma - at);
      at = comma == std::string::npos ? header.size() : comma;
    }
    fields[key] = value;
  }
  return fields;
}

}  // namespace

bool DigestAnswerMatches(const httplib::Request& request, const std::string& user,
                         const std::string& password, const std::string& realm,
                         const std::string& nonce) {
  const std::string header = request.get_header_value("Authorization");
  if (header.rfind("Digest ", 0) != 0) return false;
  std::map<std::string, std::string> f = DigestFields(header);
  // A field missing from the header reads as empty text here, so an answer without qop fails
  // against "auth".
  if (f["username"] != user || f["realm"] != realm || f["nonce"] != nonce || f["qop"] != "auth" ||
      f["uri"] != request.target) {
    return false;
  }
  const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = Md5Hex(request.method + ":" + f["uri"]);
  // nc and cnonce are chosen by the client, so they are taken from the header as sent.
  return f["response"] ==
         Md5Hex(ha1 + ":" + nonce + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
}

}  // namespace testsupport
