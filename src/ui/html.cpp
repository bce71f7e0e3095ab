#include "ui/html.h"

#include <algorithm>
#include <cctype>

#include "platform/html_escape.h"
#include "platform/random_bytes.h"
#include "platform/utf8.h"
#include "platform/word_scan.h"

namespace ui {

void AppendEscaped(std::string& out, std::string_view text) {
  platform::AppendEscapedHtml(out, text);
}

std::string EscapeHtml(std::string_view text) {
  return platform::EscapeHtml(text);
}

std::string ValidUtf8(std::string_view text) {
  std::string out = platform::ValidUtf8(text);
  // A NUL would end the text early in the browser.
  for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) {
    out.replace(at, 1, "\xEF\xBF\xBD");
  }
  return out;
}

namespace {
// True for text of ASCII characters without a NUL, tested eight bytes at a time.
bool IsPlainAscii(std::string_view text) {
  using namespace platform::word_scan;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t word = Load(text.data() + i);
    if (HighBytes(word) | BytesEqual(word, 0)) return false;
  }
  for (; i < text.size(); ++i)
    if (text[i] == '\0' || static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}
}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) {
  if (IsPlainAscii(text))
    AppendEscaped(out, text);
  else
    AppendEscaped(out, ValidUtf8(text));
}

std::string RandomToken(int bytes) {
  const std::string raw = platform::RandomBytes(bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool IsSafeUrl(std::string_view url) {
  // Web pages, and the camera streams a link may open in the person's player.
  static constexpr std::string_view kSchemes[] = {"http", "https", "rtsp", "rtsps"};
  auto colon = url.find(':');
  auto delim = url.find_first_of("/?#");
  if (colon == std::string_view::npos || (delim != std::string_view::npos && delim < colon))
    return true;  // no scheme: relative
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

}  // namespace ui
