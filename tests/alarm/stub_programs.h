// Stand-ins for the external programs the alarm engine starts (speech, media player, runuser):
// shell scripts in a folder that becomes the whole PATH, each recording its argument vector and
// standard input. Like the real speech programs, they write the file an "-w<path>" or "-o<path>"
// argument names, so a text that slipped into the arguments would show.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace alarmtest {

struct StubCall {
  std::string program;
  std::vector<std::string> argv;  // without the program's own name
  std::string input;
};

class StubPrograms {
 public:
  enum class Kind {
    kRecord,          // records the call and ends
    kExecAfterDashes  // records the call, then runs what follows "--" (like runuser)
  };

  StubPrograms() : path_("PATH", bin().c_str()) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(calls());
  }

  std::filesystem::path Add(const std::string& name, Kind kind = Kind::kRecord) {
    const std::filesystem::path script = bin() / name;
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "base=\"" << calls().string() << "/$(/bin/date +%s%N)-$$\"\n"
        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$base.args\"\n"
        << "/bin/cat > \"$base.stdin\"\n"
        << "for a in \"$@\"; do case \"$a\" in -w?*) : > \"${a#-w}\";; -o?*) : > \"${a#-o}\";; "
           "esac; done\n"
        << "printf '%s' '" << name << "' > \"$base.tmp\"\n"
        << "/bin/mv \"$base.tmp\" \"$base.done\"\n";
    if (kind == Kind::kExecAfterDashes) {
      out << "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\n"
          << "shift\nexec \"$@\" </dev/null\n";
    }
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }

  // The finished calls, in the order they started.
  std::vector<StubCall> Calls() const {
    std::vector<std::filesystem::path> done;
    for (const auto& entry : std::filesystem::directory_iterator(calls())) {
      if (entry.path().extension() == ".done") done.push_back(entry.path());
    }
    std::sort(done.begin(), done.end());
    std::vector<StubCall> result;
    for (const auto& path : done) {
      StubCall call;
      call.program = Read(path);
      std::filesystem::path base = path;
      base.replace_extension();
      const std::string args = Read(base.string() + ".args");
      std::size_t start = 0;
      for (std::size_t end; (end = args.find('\0', start)) != std::string::npos; start = end + 1) {
        call.argv.push_back(args.substr(start, end - start));
      }
      call.input = Read(base.string() + ".stdin");
      result.push_back(std::move(call));
    }
    return result;
  }

  bool WaitForCalls(std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Calls().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  const std::filesystem::path& Folder() const { return folder_.Path(); }

 private:
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path bin() const { return folder_ / "bin"; }
  std::filesystem::path calls() const { return folder_ / "calls"; }

  testsupport::TempFolder folder_;
  testsupport::ScopedEnv path_;
};

}  // namespace alarmtest
