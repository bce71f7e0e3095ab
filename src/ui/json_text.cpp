#include "ui/json_text.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/word_scan.h"

namespace ui {

namespace {

using json = nlohmann::json;

// The length of the well-formed UTF-8 sequence at `p` (before `end`), 0 when it is not one.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  const std::size_t len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && p[1] < 0xA0) return 0;
  if (c == 0xED && p[1] >= 0xA0) return 0;
  if (c == 0xF0 && p[1] < 0x90) return 0;
  if (c == 0xF4 && p[1] >= 0x90) return 0;
  return len;
}

// Appends `text` as a JSON string; false (with `out` as it was) when it is not well-formed UTF-8.
bool AppendWellFormedString(std::string& out, const std::string& text) {
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();
  using namespace platform::word_scan;
  const std::size_t was = out.size();
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  while (p < end) {
    // Eight bytes at a time: markup is long runs between quotes.
    if (end - p >= 8) {
      const std::uint64_t word = Load(p);
      const std::uint64_t marks =
          BytesEqual(word, '"') | BytesEqual(word, '\\') | BytesBelow(word, 0x20) | HighBytes(word);
      if (marks == 0) {
        p += 8;
        continue;
      }
      p += FirstMarked(marks);
    } else if (kPlain[*p]) {
      ++p;
      continue;
    }
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      // The quote itself starts the next run, after its backslash.
      out.append(reinterpret_cast<const char*>(run), p - run);
      out += '\\';
      run = p++;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (c >= 0x80) {
      const std::size_t len = Utf8SequenceLength(p, end);
      if (len == 0) {
        out.resize(was);
        return false;
      }
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      switch (c) {
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default: {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        }
      }
      ++p;
    }
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out += '"';
  return true;
}

// Appends `text` as a JSON string when it is ASCII without control characters, the form of
// rendered markup; false (with `out` as it was) for any other text. The text is written sixteen
// or eight bytes at a time into room made first (a block is copied whole before the place of its
// first quote), a quote after its backslash. Markup quotes its attributes with ', so a quote or a
// backslash is rare: the room is as long as the text until one comes, then the rest may double.
bool AppendMarkupString(std::string& out, const std::string& text) {
  using namespace platform::word_scan;
  const std::size_t was = out.size();
  out.resize(was + text.size() + 2 + 8);
  char* q = out.data() + was;
  bool doubled = false;  // room for every byte left to take two
  const auto make_room = [&](const char* from) {
    const std::size_t at = q - out.data();
    out.resize(at + 2 * static_cast<std::size_t>(text.data() + text.size() - from) + 2 + 8);
    q = out.data() + at;
    doubled = true;
  };
  *q++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions for it; as signed bytes,
  // those above ASCII are below 0x20 too.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), block);
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, space)));
    if ((quotes | others) == 0) {
      p += 16;
      q += 16;
      continue;
    }
    const int at = std::countr_zero(quotes | others);
    if (others & (1u << at)) {
      out.resize(was);
      return false;
    }
    q += at;
    p += at;
    if (!doubled) make_room(p);
    *q++ = '\\';
    *q++ = *p++;
  }
#endif
  while (end - p >= 8) {
    const std::uint64_t word = Load(p);
    std::memcpy(q, p, 8);
    const std::uint64_t quotes = BytesEqual(word, '"') | BytesEqual(word, '\\');
    const std::uint64_t others = BytesBelow(word, 0x20) | HighBytes(word);
    if ((quotes | others) == 0) {
      p += 8;
      q += 8;
      continue;
    }
    const int at = FirstMarked(quotes | others);
    if ((others != 0 && FirstMarked(others) == at)) {
      out.resize(was);
      return false;
    }
    q += at;
    p += at;
    if (!doubled) make_room(p);
    *q++ = '\\';
    *q++ = *p++;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80) {
      out.resize(was);
      return false;
    }
    if (c == '"' || c == '\\') {
      if (!doubled) make_room(p);
      *q++ = '\\';
    }
    *q++ = *p;
  }
  *q++ = '"';
  out.resize(q - out.data());
  return true;
}

void AppendString(std::string& out, const std::string& text) {
  // Broken text is rare: the library's own replacement rules then decide.
  if (!AppendMarkupString(out, text) && !AppendWellFormedString(out, text))
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void Append(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        Append(out, member);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        Append(out, element);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      AppendString(out, value.get_ref<const std::string&>());
      break;
    default:  // numbers, booleans, null: short, and formatted as the library formats them
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// About the length of the text: the strings' bytes with room for their escapes, and a few bytes
// per value. Growing a megabyte answer step by step would copy it over and over.
std::size_t EstimatedLength(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, member] : value.get_ref<const json::object_t&>())
        n += key.size() + 4 + EstimatedLength(member);
      return n;
    }
    case json::value_t::array: {
      std::size_t n = 2;
      for (const auto& element : value.get_ref<const json::array_t&>())
        n += 1 + EstimatedLength(element);
      return n;
    }
    case json::value_t::string: {
      const std::size_t n = value.get_ref<const std::string&>().size();
      return n + n / 8 + 2;
    }
    default:
      return 8;
  }
}

}  // namespace

std::string JsonText(const json& value) {
  std::string out;
  out.reserve(EstimatedLength(value));
  Append(out, value);
  return out;
}

}  // namespace ui
