// Files the browser keeps between page loads (the toolkit's script and style sheet, the map
// library, pictures): read once, answered with a validator, and answered "304 Not Modified"
// when the browser's copy is current, so a reload moves headers only. The content is held once:
// every answer that sends it shares it, however many are being written at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ui/transport.h"

namespace ui {

struct StaticFile {
  std::string content_type;
  // Never null; every answer that sends the file points at these bytes.
  std::shared_ptr<const std::string> body;
  std::string etag;           // a quoted strong validator, from the content
  std::string last_modified;  // the file's time as an HTTP date
  std::string cache_control;  // how long the browser may use it before asking again

  // The file's content, or nullptr when it cannot be read or is empty.
  static std::shared_ptr<const StaticFile> Read(const std::filesystem::path& path,
                                                std::string content_type,
                                                std::string cache_control = "no-cache");
};

// True when the request's validators show that the browser holds `file` already.
bool BrowserHolds(const HttpRequest& request, const StaticFile& file);

// The answer to a GET of `file`: the whole file, or 304 with no body when the browser holds it.
HttpResponse AnswerStatic(const HttpRequest& request, const StaticFile& file);

}  // namespace ui
