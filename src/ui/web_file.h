// A file on disk offered to one session's browser under an unguessable URL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace ui {

class WebFile : public std::enable_shared_from_this<WebFile> {
 public:
  // A file object for a regular file, or nullptr when there is none at `path`.
  static std::shared_ptr<WebFile> Open(const std::filesystem::path& path);

  std::filesystem::path Path;
  std::string Filename;  // the name the browser saves it under
  std::string MIMEType = "application/octet-stream";
  bool ForceDownload = true;

  // The URL of the file for the current session; valid while this object lives.
  std::string URL();

 private:
  WebFile() = default;
};

// The Content-Disposition header value for a file name (quoted fallback plus RFC 5987 form).
std::string ContentDisposition(const std::string& filename, bool attachment);

}  // namespace ui
