// Shared helpers of the store tests: a scratch preference folder and the fixture files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/module_lock.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"

namespace storetest {

namespace fs = std::filesystem;

using testsupport::TempFolder;

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

inline fs::path Fixture(const std::string& name) {
  return testsupport::SourceDir() / "tests/core/fixtures" / name;
}

inline unsigned Mode(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Files of `folder` whose names begin with `prefix`.
inline std::vector<fs::path> FilesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// A fixed instant: 14:30:05 on 12 March 2015 in the host's zone, whatever that is.
inline platform::LocalDateTime FixedTime() {
  std::tm t{};
  t.tm_year = 115;
  t.tm_mon = 2;
  t.tm_mday = 12;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 5;
  t.tm_isdst = -1;
  return platform::ToLocal(std::mktime(&t));
}

// The wall clock stopped at FixedTime() while it lives.
class AtFixedTime : public platform::ScopedWallClock {
 public:
  AtFixedTime() : ScopedWallClock(FixedTime) {}
};

// Runs `change` under the module lock, as store changes run in the daemon; a save it makes lands
// when the lock is given up, before this returns.
template <class Change>
decltype(auto) Locked(Change&& change) {
  const platform::ModuleLock lock;
  return std::forward<Change>(change)();
}

// id attributes of `nodes`, in order.
inline std::vector<std::string> Ids(const std::vector<xml::Node>& nodes,
                                    const char* attribute = "id") {
  std::vector<std::string> ids;
  for (const xml::Node& n : nodes) ids.push_back(n.Attribute(attribute));
  return ids;
}

}  // namespace storetest
