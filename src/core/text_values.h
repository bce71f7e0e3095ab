// Stored values are text; numbers are read the forgiving way the stores expect.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The leading decimal number of `text` (blanks before it skipped); 0 when there is none.
// Independent of the host locale.
double Val(std::string_view text);

// `value` by a pattern: "#" a digit shown only where significant, "0" a digit always shown, "."
// the decimal point, a trailing "%" multiplies by 100 and appends "%"; rounded to the pattern's
// last place. Nothing significant at all is written "0" (but "###.0" of 0 is ".0").
std::string FormatPattern(double value, std::string_view pattern);

}  // namespace core
