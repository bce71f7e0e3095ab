// Text helpers of the mobile pages: escaping for HTML and links, letter-case comparisons and the
// number patterns of the pages ("#.###", "###.0", "###.0%", "00").
#pragma once

#include <string>
#include <string_view>

#include "core/text_values.h"
#include "platform/ignoring_case.h"

namespace mobile {

// Text for an HTML element or a quoted attribute: & < > " ' replaced by their entities.
std::string Html(std::string_view text);
// A query value inside a quoted href: percent-encoded (all but letters, digits and -._~), so it
// reads back as `text` and can end neither the value nor the attribute.
std::string UrlValue(std::string_view text);

using platform::EqualsIgnoringCase;
using platform::StartsWithIgnoringCase;

using core::FormatPattern;

// A number as plain decimal text: a whole number without a fraction, else the shortest form.
std::string FormatDecimal(double value);

// Percent escapes decoded; "+" stays "+".
std::string PercentDecode(std::string_view text);

}  // namespace mobile
