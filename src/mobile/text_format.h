// Text helpers of the mobile pages: escaping for HTML and links, letter-case comparisons and the
// number patterns of the pages ("#.###", "###.0", "###.0%", "00").
#pragma once

#include <string>
#include <string_view>

#include "platform/ignoring_case.h"

namespace mobile {

// Text for an HTML element or a quoted attribute: & < > " ' replaced by their entities.
std::string Html(std::string_view text);
// A query value inside a quoted href: percent-encoded (all but letters, digits and -._~), so it
// reads back as `text` and can end neither the value nor the attribute.
std::string UrlValue(std::string_view text);

using platform::EqualsIgnoringCase;
using platform::StartsWithIgnoringCase;

// `value` by a pattern: "#" a digit shown only where significant, "0" a digit always shown, "."
// the decimal point, a trailing "%" multiplies by 100 and appends "%"; rounded to the pattern's
// last place. Nothing significant at all is written "0" (but "###.0" of 0 is ".0").
std::string FormatPattern(double value, std::string_view pattern);

// A number as plain decimal text: a whole number without a fraction, else the shortest form.
std::string FormatDecimal(double value);

// Percent escapes decoded; "+" stays "+".
std::string PercentDecode(std::string_view text);

}  // namespace mobile
