/*
 * Makes a uniquely named file, appends to it through one open descriptor, reads it back through a
 * separate stream opened by path, and removes it on destruction.
 */
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

TemporaryFile::TemporaryFile() {
  // The call below overwrites the six X's in place, so path_ can be set only afterwards.
  std::string name = (std::filesystem::temp_directory_path() / "lumivanta-XXXXXX").string();
  // mkstemp makes the file new (O_EXCL) and owner-only.
  fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd_.Valid()) throw std::system_error(errno, std::generic_category(), "temporary file");
  path_ = name;
}

TemporaryFile::~TemporaryFile() {
  fd_.Reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

bool TemporaryFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; size_ counts those taken even when a later write
    // fails.
    const ssize_t written = ::write(fd_.Get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uintmax_t>(written);
  }
  return true;
}

std::string TemporaryFile::ReadAll() const {
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform
