/*
 * Copies text in one pass, checking each sequence's length, continuation bytes and decoded value,
 * and puts U+FFFD in place of a byte that fails.
 */
#include "platform/utf8.h"

namespace platform {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;  // plain ASCII needs no decoding
  out.append(text.substr(0, i));
  while (i < n) {
    const unsigned char c = p[i];
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    char32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : len == 2 ? c & 0x1F : c;
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The bytes E0 80 AF decode to 0x2F, below 0x800, so they are an overlong form.
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over: a text ending in E2 82 gets two replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace platform
