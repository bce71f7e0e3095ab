// Files that many answers send at once, each open once: answers of the same file (the same
// device, inode, size and change time) share one descriptor, and each reads it at its own offset,
// so 512 slow readers of one file hold one descriptor between them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/unique_fd.h"

namespace platform {

class SharedFiles {
 public:
  // The open file shared by every answer of the file `file` is open on; `file` itself is closed
  // when an answer holds that file already. nullptr when it is no regular file.
  std::shared_ptr<const UniqueFd> Share(UniqueFd file);

 private:
  // A file rewritten in place changes its size or time, and is then another file.
  using Key = std::tuple<dev_t, ino_t, off_t, std::time_t, long>;

  std::mutex mutex_;
  std::map<Key, std::weak_ptr<const UniqueFd>> open_;
};

}  // namespace platform
