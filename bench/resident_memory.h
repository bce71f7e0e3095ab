// The resident memory of this process, as the benchmarks report it.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

// A memory figure of this process in MB: "VmRSS:" (resident now) or "VmHWM:" (its peak since
// ResetPeak); 0 when it cannot be read.
inline double StatusMb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024;
  }
  return 0;
}

// VmRSS in MB; 0 when it cannot be read.
inline double ResidentMb() {
  return StatusMb("VmRSS:");
}

// Sets the peak (VmHWM) back to the resident memory now.
inline void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The allocator's share of it: the blocks in use (and of them those mapped alone), and the free
// memory in its pools (resident, or given back to the system once idle).
inline std::string HeapComposition() {
  const struct mallinfo2 info = mallinfo2();
  constexpr double kMb = 1024.0 * 1024.0;
  char text[128];
  std::snprintf(text, sizeof text,
                "heap: %.0f MB in use (%.0f mapped alone), %.0f MB free in its pools",
                (info.uordblks + info.hblkhd) / kMb, info.hblkhd / kMb, info.fordblks / kMb);
  return text;
}

}  // namespace bench
