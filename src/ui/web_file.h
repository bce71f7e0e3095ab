// A file on disk offered to one session's browser under an unguessable URL, for one fetch. The
// file is opened when the object is made, without following a link, and that descriptor is what
// the fetch sends: a name swapped for another file or a link afterwards changes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace ui {

class WebFile : public std::enable_shared_from_this<WebFile> {
 public:
  // A file object for the regular file at `path`, or nullptr when there is none or `path` is a
  // link.
  static std::shared_ptr<WebFile> Open(const std::filesystem::path& path);

  std::filesystem::path Path;
  std::string Filename;  // the name the browser saves it under
  std::string MIMEType = "application/octet-stream";
  bool ForceDownload = true;

  // The URL of the file for the current session: valid for one fetch while this object lives.
  std::string URL();
  // The open file, handed over once; afterwards invalid.
  platform::UniqueFd TakeDescriptor() { return std::move(descriptor_); }

 private:
  explicit WebFile(platform::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
  platform::UniqueFd descriptor_;
};

// The Content-Disposition header value for a file name (quoted fallback plus RFC 5987 form).
std::string ContentDisposition(const std::string& filename, bool attachment);

}  // namespace ui
