/*
 * Opens a regular file for one browser fetch and builds the header that names it; the session
 * makes the URL and is handed a shared reference to the object.
 */
#include "ui/web_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "ui/session.h"
#include "ui/transport.h"

namespace ui {

std::shared_ptr<WebFile> WebFile::Open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  platform::UniqueFd descriptor(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  // Checked on the open descriptor, not the path, so the file tested is the one sent.
  if (!descriptor.Valid() || ::fstat(descriptor.Get(), &status) != 0 || !S_ISREG(status.st_mode))
    return nullptr;
  std::shared_ptr<WebFile> file(new WebFile(std::move(descriptor)));
  file->Path = path;
  file->Filename = path.filename().string();
  return file;
}

std::string WebFile::URL() {
  Session* session = Session::Current();
  if (!session) throw std::logic_error("a file URL needs a current session");
  return session->FileURL(shared_from_this());
}

// Each byte outside plain ASCII becomes '_' in the fallback: "é.txt" in UTF-8 gives "__.txt" there
// and "%C3%A9.txt" in the encoded form.
std::string ContentDisposition(const std::string& filename, bool attachment) {
  std::string ascii;
  for (unsigned char c : filename) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/')
      ascii += '_';
    else
      ascii += static_cast<char>(c);
  }
  if (ascii.empty()) ascii = "download";
  return std::string(attachment ? "attachment" : "inline") + "; filename=\"" + ascii +
         "\"; filename*=UTF-8''" + PercentEncode(filename);
}

}  // namespace ui
