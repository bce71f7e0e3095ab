#include "core/store_file.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/record_id.h"
#include "platform/files.h"
#include "platform/ordered_write.h"

namespace LumivantaModule {
namespace fs = std::filesystem;
namespace {

// Renames without ever replacing an existing file: an earlier bad copy is kept too.
bool MoveAside(const fs::path& file) {
  const std::string base = file.string() + ".bad-" + RecordTime(platform::LocalNow());
  for (int n = 1; n < 100; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

StoreFileRead ReadStoreFile(const fs::path& file, xml::Document& document) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (status.type() == fs::file_type::not_found) return StoreFileRead::Missing;
  try {
    document = xml::Document::Parse(platform::ReadFile(file));
    // Written once now: with the texts of its records kept, a save under the module lock costs
    // about the records changed since, where the first would write them all (ms for a large store).
    (void)document.Text();
    return StoreFileRead::Loaded;
  } catch (const std::exception&) {
    return MoveAside(file) ? StoreFileRead::MovedAside : StoreFileRead::Stuck;
  }
}

bool WriteStoreFile(const fs::path& file, const xml::Document& document, bool blocked) {
  if (blocked || !document.Root()) return false;
  // Only the text is taken here, under the module lock, as shared pieces; joining them and the
  // disk work follow its release.
  platform::WriteFileInOrder(file, document.Text(), fs::perms::owner_read | fs::perms::owner_write);
  return true;
}

}  // namespace LumivantaModule
