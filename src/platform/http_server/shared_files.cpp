#include "platform/http_server/shared_files.h"

#include <sys/stat.h>

#include <iterator>
#include <utility>

namespace platform {

std::shared_ptr<const UniqueFd> SharedFiles::Share(UniqueFd file) {
  struct stat status;
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return nullptr;
  }
  const Key key{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                status.st_mtim.tv_nsec};
  const std::lock_guard lock(mutex_);
  // Files no answer sends any more are forgotten: at most one entry per connection stays.
  for (auto entry = open_.begin(); entry != open_.end();) {
    entry = entry->second.expired() ? open_.erase(entry) : std::next(entry);
  }
  if (auto shared = open_[key].lock()) return shared;
  auto shared = std::make_shared<const UniqueFd>(std::move(file));
  open_[key] = shared;
  return shared;
}

}  // namespace platform
