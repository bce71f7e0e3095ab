/*
 * Cuts a form body into parts by searching for the boundary text, copying each part's content out.
 * The text MultipartBoundary takes from the content type is what SplitMultipart needs; it is empty
 * for other types, and SplitMultipart refuses an empty one. Each part's head goes through
 * ReadPartHead, which reads the names with Parameter. One framing error discards the whole body,
 * including the parts already read.
 */
#include "platform/multipart_body.h"

#include "platform/ignoring_case.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `name` among the ";"-separated parameters of a header value, unquoted.
std::string Parameter(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = at;
    bool quoted = false;
    // A semicolon inside quotes belongs to the value, so name="a;b" stays one piece; an unclosed
    // quote runs to the end of the header.
    while (end < header.size() && (quoted || header[end] != ';')) {
      if (header[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view piece = Trim(header.substr(at, end - at));
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos &&
        EqualsIgnoringCase(Trim(piece.substr(0, equals)), name)) {
      std::string_view value = Trim(piece.substr(equals + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    at = end + 1;
  }
  // A missing parameter and an empty one look the same to the caller.
  return {};
}

// Reads the head of one part; false when it is malformed.
bool ReadPartHead(std::string_view head, HttpUpload& part) {
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    // The last line has no line break, as the caller cuts the head before the blank line; substr
    // then takes all that is left.
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Disposition")) {
      part.name = Parameter(value, "name");
      part.filename = Parameter(value, "filename");
    } else if (EqualsIgnoringCase(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  return true;
}

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (!EqualsIgnoringCase(Trim(content_type.substr(0, semicolon)), "multipart/form-data") ||
      semicolon == std::string_view::npos) {
    return {};
  }
  return Parameter(content_type.substr(semicolon + 1), "boundary");
}

std::optional<std::vector<HttpUpload>> SplitMultipart(std::string_view body,
                                                      std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a delimiter belongs to the framing, so it is not part of the content.
  const std::string between = "\r\n" + delimiter;
  if (!body.starts_with(delimiter)) return std::nullopt;
  std::size_t at = delimiter.size();
  std::vector<HttpUpload> parts;
  while (true) {
    // Here `at` is just past a delimiter that was found, so it never exceeds the body's size and
    // substr cannot throw. Whatever follows the closing delimiter is ignored.
    if (body.substr(at).starts_with("--")) return parts;  // the closing delimiter
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
    const auto head_end = body.find("\r\n\r\n", at);
    // A part without headers starts its content at once.
    const bool no_head = body.substr(at).starts_with("\r\n");
    HttpUpload part;
    // With boundary X, the body "--X", two line breaks, "hi", a line break and "--X--" has `at` 5
    // here and content at 7. The next delimiter is found at 9, which leaves "hi" and moves `at` to
    // 14, the closing dashes.
    std::size_t content_at = at + 2;
    if (!no_head) {
      if (head_end == std::string_view::npos) return std::nullopt;
      if (!ReadPartHead(body.substr(at, head_end - at), part)) return std::nullopt;
      content_at = head_end + 4;
    }
    const auto content_end = body.find(between, content_at);
    if (content_end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(content_at, content_end - content_at));
    parts.push_back(std::move(part));
    at = content_end + between.size();
  }
}

}  // namespace platform
