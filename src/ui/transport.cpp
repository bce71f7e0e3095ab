/*
 * Converts between HTTP text and the maps and structures the toolkit works with: cookies and
 * queries are split into names and values, cookies and text are written back out. Request lookups
 * go through one helper and need the exact key, while response headers match in any letter case.
 */
#include "ui/transport.h"

#include <strings.h>

#include <fstream>
#include <iterator>

#include "platform/http_server/request.h"
#include "platform/http_server/response.h"

namespace ui {

// Each call reads a stored file anew into memory; Size() tells the length without that.
std::string UploadedPart::Bytes() const {
  if (stored.empty()) return content;
  std::ifstream in(stored, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// An absent key and an empty value both give "", so a caller that must tell them apart, or wants
// each value of a repeated name, has to use the map itself.
template <class Map>
std::string First(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string HttpRequest::Header(const std::string& lower_name) const {
  return First(headers, lower_name);
}
std::string HttpRequest::Query(const std::string& name) const {
  return First(query, name);
}
std::string HttpRequest::Form(const std::string& name) const {
  return First(form, name);
}
std::string HttpRequest::Cookie(const std::string& name) const {
  return First(cookies, name);
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  // Erasing first keeps one entry per name; a replaced header moves to the end.
  std::erase_if(headers,
                [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  headers.emplace_back(name, value);
}

std::string HttpResponse::GetHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// Name, value and path go in unencoded. With the defaults, a cookie a of value 1 gives "a=1;
// Path=/; HttpOnly; SameSite=Strict".
std::string SetCookieLine(const ResponseCookie& c) {
  std::string line = c.name + "=" + c.value + "; Path=" + c.path;
  if (c.expires) line += "; Expires=" + platform::HttpDate(*c.expires);
  if (c.http_only) line += "; HttpOnly";
  if (!c.same_site.empty()) line += "; SameSite=" + c.same_site;
  if (c.secure) line += "; Secure";
  return line;
}

std::map<std::string, std::string> ParseCookies(const std::string& header) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= header.size()) {
    auto end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    auto part = header.substr(pos, end - pos);
    auto eq = part.find('=');
    // Only the first '=' splits, so "t=a=b" gives t the value "a=b". A part without '=' is
    // dropped, and emplace keeps the first of two equal names.
    if (eq != std::string::npos) out.emplace(Trim(part.substr(0, eq)), Trim(part.substr(eq + 1)));
    pos = end + 1;
  }
  return out;
}

std::string PercentDecode(const std::string& text, bool plus_is_space) {
  return platform::UrlDecode(text, plus_is_space);
}

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, as a negative char would index before the digits: byte 0xE9 gives 'E' and '9', so
  // "%E9".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::multimap<std::string, std::string> ParseQuery(const std::string& text) {
  std::multimap<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    // Split before decoding, so that an encoded '&' or '=' stays inside its name or value.
    // "a=1&&b" gives a the value "1" and b an empty one; the empty part is skipped.
    auto part = text.substr(pos, end - pos);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string::npos)
        out.emplace(PercentDecode(part, true), "");
      else
        out.emplace(PercentDecode(part.substr(0, eq), true),
                    PercentDecode(part.substr(eq + 1), true));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace ui
