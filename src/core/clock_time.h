// A time of the local clock as the module keeps its sun times.
#pragma once

#include <array>
#include <cstdint>

namespace core {

// Hour (0..23), minute and second of the local clock.
using ClockTime = std::array<std::int64_t, 3>;

}  // namespace core
