#include "platform/ordered_write.h"

#include <syslog.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/module_lock.h"

namespace platform {
namespace {

// The writes of one file: numbered when handed over, written in that order.
struct FileOrder {
  std::mutex mutex;  // held across a write
  std::uint64_t handed_over = 0;
  std::uint64_t written = 0;
};

std::shared_ptr<FileOrder> OrderOf(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<FileOrder>> files;
  std::lock_guard guard(mutex);
  auto& order = files[path];
  if (!order) order = std::make_shared<FileOrder>();
  return order;
}

void WriteIfNewest(FileOrder& order, std::uint64_t number, const std::filesystem::path& path,
                   const std::string& data, std::filesystem::perms mode) {
  std::lock_guard guard(order.mutex);
  if (number <= order.written) return;  // a later text is on disk already
  WriteFileAtomic(path, data, mode);
  order.written = number;
}

}  // namespace

void WriteFileInOrder(const std::filesystem::path& path, std::string data,
                      std::filesystem::perms mode) {
  std::shared_ptr<FileOrder> order = OrderOf(path);
  std::uint64_t number = 0;
  {
    std::lock_guard guard(order->mutex);
    number = ++order->handed_over;
  }
  if (!ModuleLock::HeldByThisThread()) {
    WriteIfNewest(*order, number, path, data, mode);
    return;
  }
  RunAfterUnlock([order, number, path, data = std::move(data), mode] {
    try {
      WriteIfNewest(*order, number, path, data, mode);
    } catch (const std::exception& error) {
      syslog(LOG_ERR, "LumivantaDaemon could not save %s: %s", path.c_str(), error.what());
    }
  });
}

}  // namespace platform
