#include "platform/html_escape.h"

#include <array>

#include "platform/word_scan.h"

namespace platform {

namespace {

// The entity of each markup character, nullptr for the rest.
constexpr auto kEntities = [] {
  std::array<const char*, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  entities['"'] = "&quot;";
  entities['\''] = "&#39;";
  return entities;
}();

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
  // Runs of plain text go over in one append: most text has no markup character at all. A page
  // of rows escapes megabytes of it, so it is searched eight bytes at a time.
  using namespace word_scan;
  const char* run = text.data();
  const char* const end = run + text.size();
  const char* p = run;
  while (p != end) {
    if (end - p >= 8) {
      const std::uint64_t word = Load(p);
      const std::uint64_t marks = BytesEqual(word, '&') | BytesEqual(word, '<') |
                                  BytesEqual(word, '>') | BytesEqual(word, '"') |
                                  BytesEqual(word, '\'');
      if (marks == 0) {
        p += 8;
        continue;
      }
      p += FirstMarked(marks);
    }
    const char* entity = kEntities[static_cast<unsigned char>(*p)];
    if (entity) {
      out.append(run, p - run);
      out += entity;
      run = p + 1;
    }
    ++p;
  }
  out.append(run, end - run);
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscapedHtml(out, text);
  return out;
}

}  // namespace platform
