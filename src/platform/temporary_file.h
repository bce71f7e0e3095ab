// A file of its own in the system's temporary folder, only the owner may read it, removed when
// the object goes. For data too large to keep in memory (an uploaded file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class TemporaryFile {
 public:
  // Throws std::system_error when no file can be made.
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Adds `bytes` at the end; false when they could not all be written (a full disk).
  bool Append(std::string_view bytes);
  const std::filesystem::path& Path() const { return path_; }
  std::uintmax_t Size() const { return size_; }
  // The whole content; "" when it cannot be read.
  std::string ReadAll() const;

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  std::uintmax_t size_ = 0;
};

}  // namespace platform
