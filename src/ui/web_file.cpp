#include "ui/web_file.h"

#include <stdexcept>

#include "ui/session.h"
#include "ui/transport.h"

namespace ui {

std::shared_ptr<WebFile> WebFile::Open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::shared_ptr<WebFile> file(new WebFile());
  file->Path = path;
  file->Filename = path.filename().string();
  return file;
}

std::string WebFile::URL() {
  Session* session = Session::Current();
  if (!session) throw std::logic_error("a file URL needs a current session");
  return session->FileURL(shared_from_this());
}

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
