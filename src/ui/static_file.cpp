/*
 * Loads a file into one shared, immutable object and answers GET requests from it. Read derives
 * the validators, a hash of the content and the modification time; AnswerStatic sends them, and on
 * a later request BrowserHolds compares what the browser returns to choose between the shared body
 * and a bare 304.
 */
#include "ui/static_file.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/http_server/response.h"
#include "platform/md5.h"

namespace ui {

namespace {
// The entity tags of an If-None-Match header ("\"a\", W/\"b\"" or "*").
bool NamesTag(std::string_view header, std::string_view etag) {
  // For the header "a", W/"b" the first pass compares "a"; the second drops the leading space and
  // the W/ and compares "b".
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view tag = header.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);  // a weak comparison is enough for GET
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}
}  // namespace

std::shared_ptr<const StaticFile> StaticFile::Read(const std::filesystem::path& path,
                                                   std::string content_type,
                                                   std::string cache_control) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream read;
  read << in.rdbuf();
  auto body = std::make_shared<const std::string>(std::move(read).str());
  if (body->empty()) return nullptr;
  auto file = std::make_shared<StaticFile>();
  file->body = std::move(body);
  file->content_type = std::move(content_type);
  file->cache_control = std::move(cache_control);
  file->etag = "\"" + platform::Md5Hex(*file->body) + "\"";
  // With the error code a failed lookup does not throw: last_modified stays empty, no
  // Last-Modified is sent, and only the tag can match.
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (!ec)
    file->last_modified =
        platform::HttpDate(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written)));
  return file;
}

bool BrowserHolds(const HttpRequest& request, const StaticFile& file) {
  const std::string tags = request.Header("if-none-match");
  if (!tags.empty()) return NamesTag(tags, file.etag);  // the tag decides when it is sent
  const std::string since = request.Header("if-modified-since");
  // Compared as text, not as a date: anything but the exact string sent as Last-Modified gets the
  // whole file.
  return !since.empty() && since == file.last_modified;
}

HttpResponse AnswerStatic(const HttpRequest& request, const StaticFile& file) {
  HttpResponse r;
  r.content_type = file.content_type;
  // Set ahead of the 304 branch, so that both answers carry them.
  r.SetHeader("ETag", file.etag);
  if (!file.last_modified.empty()) r.SetHeader("Last-Modified", file.last_modified);
  r.SetHeader("Cache-Control", file.cache_control);
  if (BrowserHolds(request, file)) {
    r.status = 304;
    return r;
  }
  r.shared_body = file.body;
  return r;
}

}  // namespace ui
