// The resident memory of this process, as the benchmarks report it.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <string>

#include "support/process_resources.h"

namespace bench {

// A memory figure of this process in MB: "VmRSS:" (resident now) or "VmHWM:" (its peak since
// ResetPeak); 0 when it cannot be read.
inline double StatusMb(const std::string& field) {
  const std::string name = field.ends_with(':') ? field.substr(0, field.size() - 1) : field;
  return static_cast<double>(testsupport::StatusKb(name)) / 1024;
}

// VmRSS in MB; 0 when it cannot be read.
inline double ResidentMb() {
  return StatusMb("VmRSS:");
}

// Sets the peak (VmHWM) back to the resident memory now.
inline void ResetPeak() {
  testsupport::ResetPeakMemory();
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
