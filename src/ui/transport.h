// The toolkit's narrow view of HTTP: what it reads of a request and what it answers. An adapter
// for the daemon's HTTP server fills HttpRequest and writes HttpResponse back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace ui {

class PendingAnswer;

struct UploadedPart {
  std::string field;     // form field name
  std::string filename;  // as the browser named it
  std::string content;   // the bytes, when they came in memory
  // Else the file that holds them, there while the request is handled, and its size.
  std::filesystem::path stored{};
  std::uintmax_t stored_size = 0;

  std::uintmax_t Size() const { return stored.empty() ? content.size() : stored_size; }
  // The bytes, read from the stored file when there is one ("" when it cannot be read).
  std::string Bytes() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string path;                               // percent-decoded
  std::multimap<std::string, std::string> query;  // from the URL only
  std::multimap<std::string, std::string> form;   // posted fields only
  std::map<std::string, std::string> cookies;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::vector<UploadedPart> files;
  bool secure = false;         // came over HTTPS
  std::string remote_address;  // the connection's, "a.b.c.d" for IPv4

  std::string Header(const std::string& lower_name) const;
  std::string Query(const std::string& name) const;
  std::string Form(const std::string& name) const;
  std::string Cookie(const std::string& name) const;
};

struct ResponseCookie {
  std::string name, value;
  std::string path = "/";
  bool http_only = true;
  bool secure = false;
  std::string same_site = "Strict";
  std::optional<std::chrono::system_clock::time_point> expires;  // none: ends with the browser
};
// The "Set-Cookie" header value of a cookie.
std::string SetCookieLine(const ResponseCookie& cookie);

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // When set, the body is this text instead, kept by its maker for many answers (a static file)
  // and sent from where it is, never copied.
  std::shared_ptr<const std::string> shared_body;
  // When set, the body is streamed from this open file (not yet read from).
  std::shared_ptr<platform::UniqueFd> file;
  std::vector<ResponseCookie> cookies;
  // Set when the answer is held (see answer_hold.h): the server sends it once it is ready.
  std::shared_ptr<PendingAnswer> held;

  // Replaces any header of the same name (case-insensitive).
  void SetHeader(const std::string& name, const std::string& value);
  std::string GetHeader(const std::string& name) const;
};

// Parses a Cookie header ("a=1; b=2") into names and values.
std::map<std::string, std::string> ParseCookies(const std::string& header);
// Parses "a=1&b=x%20y" (no leading '?') into decoded names and values.
std::multimap<std::string, std::string> ParseQuery(const std::string& text);
std::string PercentDecode(const std::string& text, bool plus_is_space);
// RFC 3986 percent-encoding of every byte outside the unreserved set.
std::string PercentEncode(const std::string& text);

}  // namespace ui
