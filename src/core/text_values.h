// Stored values are text; numbers are read the forgiving way the stores expect.
#pragma once

#include <string_view>

namespace core {

// The leading decimal number of `text` (blanks before it skipped); 0 when there is none.
// Independent of the host locale.
double Val(std::string_view text);

}  // namespace core
