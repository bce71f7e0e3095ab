// Escaping of text written into HTML, so that no stored or received text becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Escapes &, <, >, " and ' so that the text can stand in element content or a quoted attribute.
std::string EscapeHtml(std::string_view text);
void AppendEscapedHtml(std::string& out, std::string_view text);

}  // namespace platform
