/*
 * Runs shell scripts in place of real programs and reads back the arguments they were given. Each
 * script written by Add saves its arguments to a numbered file before its body runs; Calls finds,
 * sorts and reads those files, and WaitForCalls polls Calls for runs still on their way. Scripts
 * and records share one folder, which is all that passes between the processes.
 */
#include "core/test_folders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace coretest {

namespace fs = std::filesystem;

namespace {

// The fallback for an unset PATH keeps ls, grep and mv within reach of the scripts.
std::string PathWithFirst(const fs::path& folder) {
  const char* old = std::getenv("PATH");
  return folder.string() + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace

// folder_ is declared before path_, so its path exists when PATH is built from it.
StubPrograms::StubPrograms() : path_("PATH", PathWithFirst(folder_.Path()).c_str()) {}

void StubPrograms::Add(const std::string& name, const std::string& body) {
  const fs::path script = Folder() / name;
  {
    // The stream must close before the script is run, as Linux refuses to execute a file open for
    // writing.
    std::ofstream out(script);
    // Written under a temporary name and renamed, so a reader never sees half a list.
    out << "#!/bin/sh\n"
        << "dir='" << Folder().string() << "'\n"
        << "n=$(ls \"$dir\" | grep -c '^" << name << "\\..*\\.args$')\n"
        << "printf '%s\\n' \"$@\" > \"$dir/" << name << ".$(printf %04d \"$n\").$$.args.tmp\"\n"
        << "mv \"$dir/" << name << ".$(printf %04d \"$n\").$$.args.tmp\" \"$dir/" << name
        << ".$(printf %04d \"$n\").$$.args\"\n"
        << body << "\n";
  }
  fs::permissions(script, fs::perms::owner_all);
}

std::vector<std::vector<std::string>> StubPrograms::Calls(const std::string& name) const {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(Folder())) {
    const std::string file = entry.path().filename().string();
    // The dot keeps a stub "a" from picking up records of "ab", and the ending skips ".args.tmp"
    // files still being written.
    if (file.rfind(name + ".", 0) == 0 && file.size() > 5 &&
        file.compare(file.size() - 5, 5, ".args") == 0) {
      files.push_back(entry.path());
    }
  }
  // The zero-padded run number makes name order run order: 0009 sorts before 0010.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> calls;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::vector<std::string> args;
    // A run without arguments reads back as one empty string, since printf still writes a line
    // end.
    for (std::string line; std::getline(in, line);) args.push_back(line);
    calls.push_back(args);
  }
  return calls;
}

std::vector<std::vector<std::string>> StubPrograms::WaitForCalls(const std::string& name,
                                                                 std::size_t count) const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto calls = Calls(name);
  while (calls.size() < count && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    calls = Calls(name);
  }
  // On timeout this is the shorter list, so callers must check its size.
  return calls;
}

fs::perms Mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

}  // namespace coretest
