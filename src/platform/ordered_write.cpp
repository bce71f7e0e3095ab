#include "platform/ordered_write.h"

#include <syslog.h>

#include <condition_variable>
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

// Deferred writes not yet done, process-wide.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

Pending& PendingWrites() {
  static Pending pending;
  return pending;
}

void WriteIfNewest(FileOrder& order, std::uint64_t number, const std::filesystem::path& path,
                   const SharedText& text, std::filesystem::perms mode) {
  std::lock_guard guard(order.mutex);
  if (number <= order.written) return;  // a later text is on disk already
  WriteFileAtomic(path, text.Join(), mode);
  order.written = number;
}

}  // namespace

void WriteFileInOrder(const std::filesystem::path& path, SharedText text,
                      std::filesystem::perms mode) {
  std::shared_ptr<FileOrder> order = OrderOf(path);
  std::uint64_t number = 0;
  {
    std::lock_guard guard(order->mutex);
    number = ++order->handed_over;
  }
  if (!ModuleLock::HeldByThisThread()) {
    WriteIfNewest(*order, number, path, text, mode);
    return;
  }
  Pending& pending = PendingWrites();
  {
    std::lock_guard guard(pending.mutex);
    ++pending.count;
  }
  RunAfterUnlock([order, number, path, text = std::move(text), mode, &pending] {
    try {
      WriteIfNewest(*order, number, path, text, mode);
    } catch (const std::exception& error) {
      syslog(LOG_ERR, "LumivantaDaemon could not save %s: %s", path.c_str(), error.what());
    }
    std::lock_guard guard(pending.mutex);
    if (--pending.count == 0) pending.done.notify_all();
  });
}

void WaitForOrderedWrites() {
  // This thread's own writes wait for it to give the lock up: under the lock it never returns.
  ExpectModuleLockFree("WaitForOrderedWrites");
  Pending& pending = PendingWrites();
  std::unique_lock lock(pending.mutex);
  pending.done.wait(lock, [&] { return pending.count == 0; });
}

}  // namespace platform
