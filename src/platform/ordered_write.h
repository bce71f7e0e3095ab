// Store files written off the module lock. The caller takes the file's text under the lock and
// hands it over, as one string or as shared pieces (joined only once the lock is given up); the
// atomic write (WriteFileAtomic: temporary file, fsync, rename) runs once the lock is given up, so
// readers are not held up by the disk.
//
// Order: writes of one file land in the order their texts were handed over. A write overtaken by
// a later one of the same file is skipped, so the file never goes back to older text.
// Errors: without the module lock held the write happens at once and throws std::system_error as
// WriteFileAtomic does; under the lock it happens later and a failure goes to the system log.
#pragma once

#include <filesystem>
#include <string>

#include "platform/shared_text.h"

namespace platform {

void WriteFileInOrder(const std::filesystem::path& path, SharedText text,
                      std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
inline void WriteFileInOrder(const std::filesystem::path& path, std::string data,
                             std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write) {
  WriteFileInOrder(path, SharedText(std::move(data)), mode);
}

// Waits until every write handed over so far has landed or been overtaken. Call it without the
// module lock (a write waiting for this thread's own release would never come).
void WaitForOrderedWrites();

}  // namespace platform
