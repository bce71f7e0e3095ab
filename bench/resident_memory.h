// The resident memory of this process, as the benchmarks report it.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// VmRSS in MB; 0 when it cannot be read.
inline double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace bench
