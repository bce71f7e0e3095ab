// One HTTP request as the daemon's handlers see it, independent of the server library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/temporary_file.h"

namespace platform {

// Orders names ignoring ASCII letter case (header names).
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Name to value; the first occurrence of a name wins.
using RequestFields = std::map<std::string, std::string, std::less<>>;
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// A part of a multipart body that carries a file name. Its content was streamed to a temporary
// file, which lives as long as the request (or a copy of this) does.
struct HttpUpload {
  std::string name;
  std::string filename;
  std::string content_type;
  std::shared_ptr<const TemporaryFile> file;

  std::uintmax_t Size() const { return file ? file->Size() : 0; }
  // The whole content, read from the file.
  std::string Content() const { return file ? file->ReadAll() : std::string(); }
};

struct HttpServerRequest {
  std::string method;
  // The URL path without its leading "/" and without the query, percent-decoded ("%2e%2e"
  // arrives as "..", so anything that maps it to files must check the pieces); "" for the root.
  std::string path;
  RequestFields query;  // from the URL only, decoded
  // From a posted form body: urlencoded, or the parts of a multipart body without a file name.
  RequestFields form;
  std::vector<HttpUpload> files;  // the parts of a multipart body that carry a file name
  std::string body;       // the raw body; empty for a multipart body, which is split up instead
  HeaderMap headers;      // the first line of each name
  RequestFields cookies;  // from the "Cookie" header
  std::string remote_address;  // "a.b.c.d" also for a client on a dual-stack socket
  bool secure = false;         // came over HTTPS

  // Each gives "" when absent.
  const std::string& Query(std::string_view name) const;
  const std::string& Form(std::string_view name) const;
  const std::string& Header(std::string_view name) const;
  const std::string& Cookie(std::string_view name) const;
};

// Decodes "%xx" sequences ("+" too, as a blank, when `plus_is_space`); a "%" not followed by two
// hex digits stays as it is.
std::string UrlDecode(std::string_view text, bool plus_is_space);

// Splits "a=1&b=x+y%21" into decoded fields ("+" is a blank); a field without "=" has the value "".
RequestFields ParseUrlEncoded(std::string_view text);

// Splits a "Cookie" header ("a=1; b=2") into its cookies.
void ParseCookieHeader(std::string_view header, RequestFields& cookies);

// The elements of a comma-separated header list ("gzip, chunked"), each without the blanks around
// it; empty elements are left out.
std::vector<std::string_view> HeaderListElements(std::string_view list);

// "::ffff:a.b.c.d" (an IPv4 client of a dual-stack socket) -> "a.b.c.d"; other addresses unchanged.
std::string NormaliseRemoteAddress(std::string_view address);

}  // namespace platform
