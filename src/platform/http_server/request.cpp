/*
 * Turns the raw text of a request into the fields that handlers look up. The parsers share Split,
 * which hands out views of the text, and copy names and values into the maps. The accessors all go
 * through Lookup, which answers with a reference into the request or to one shared empty string.
 */
#include "platform/http_server/request.h"

#include "platform/ignoring_case.h"

namespace platform {
namespace {

const std::string kEmpty;

// The reference lasts only as long as the map entry, so it must not outlive the request. The maps'
// transparent comparators let a string_view be searched for directly.
const std::string& Lookup(const auto& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? kEmpty : found->second;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `piece` for each part of `text` between separators.
template <class Piece>
void Split(std::string_view text, char separator, Piece&& piece) {
  // Empty pieces are handed out too, even one for an empty text, so each caller decides what to do
  // with them.
  while (true) {
    const auto end = text.find(separator);
    piece(text.substr(0, end));
    // Must come before the next line: npos + 1 wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%21" gives 2 * 16 + 1 = 33, "!". The result is not scanned again: "%2541" ends as "%41".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return LessIgnoringCase(a, b);
}

const std::string& HttpServerRequest::Query(std::string_view name) const {
  return Lookup(query, name);
}
const std::string& HttpServerRequest::Form(std::string_view name) const {
  return Lookup(form, name);
}
const std::string& HttpServerRequest::Header(std::string_view name) const {
  return Lookup(headers, name);
}
const std::string& HttpServerRequest::Cookie(std::string_view name) const {
  return Lookup(cookies, name);
}

RequestFields ParseUrlEncoded(std::string_view text) {
  RequestFields fields;
  // Splitting comes before decoding, so "%26" or "%3D" inside a value stays part of it.
  Split(text, '&', [&](std::string_view field) {
    if (field.empty()) return;
    const auto equals = field.find('=');
    std::string name = UrlDecode(field.substr(0, equals), true);
    std::string value;
    if (equals != std::string_view::npos) {
      value = UrlDecode(field.substr(equals + 1), true);
    }
    // emplace leaves an existing entry alone: "a=1&a=2" keeps "1".
    fields.emplace(std::move(name), std::move(value));
  });
  return fields;
}

// Adds to what `cookies` already holds, and earlier entries win. Values are not percent-decoded,
// and a pair without "=" is dropped.
void ParseCookieHeader(std::string_view header, RequestFields& cookies) {
  Split(header, ';', [&](std::string_view pair) {
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view name = Trim(pair.substr(0, equals));
    std::string_view value = Trim(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!name.empty()) cookies.emplace(name, value);
  });
}

// The elements are views into `list`, whose text must outlive them.
std::vector<std::string_view> HeaderListElements(std::string_view list) {
  std::vector<std::string_view> elements;
  Split(list, ',', [&](std::string_view element) {
    element = Trim(element);
    if (!element.empty()) elements.push_back(element);
  });
  return elements;
}

std::string NormaliseRemoteAddress(std::string_view address) {
  constexpr std::string_view kMappedPrefix = "::ffff:";
  // The dot is required because only the dotted form holds a readable IPv4 address; "::ffff:1:2"
  // stays whole.
  if (StartsWithIgnoringCase(address, kMappedPrefix) &&
      address.find('.') != std::string_view::npos) {
    return std::string(address.substr(kMappedPrefix.size()));
  }
  return std::string(address);
}

}  // namespace platform
