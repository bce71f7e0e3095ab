// Holding a request back until a time on the microsecond clock, with the module lock released so
// other handlers run meanwhile.
#pragma once

#include <cstdint>

namespace mobile {

// Returns once platform::Microseconds() reaches `until_us` (at once when it has already).
void HoldUntil(std::int64_t until_us);

}  // namespace mobile
