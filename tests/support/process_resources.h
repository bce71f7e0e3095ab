// What this process holds, for tests that show a copy, a buffer or a descriptor held: its
// resident memory and its open files; and the CPU time it has used.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// A memory figure of this process in kB: "VmRSS" (resident now), "VmHWM" (the peak since the
// last ResetPeakMemory); 0 when it cannot be read.
inline long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Sets this process's peak resident memory back to what it holds now.
inline void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The descriptors this process has open now.
inline std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// The CPU time this process has used so far, all its threads together (RUSAGE_SELF), or the
// calling thread alone (RUSAGE_THREAD): a test's clients on its own thread are told apart from
// the server in the same process.
inline std::chrono::microseconds CpuTime(int who = RUSAGE_SELF) {
  rusage used{};
  ::getrusage(who, &used);
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

}  // namespace testsupport
