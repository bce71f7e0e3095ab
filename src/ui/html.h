// Text made safe for HTML and for the browser's JSON commands.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Escapes &, <, >, " and ' so that any text can stand in element content or a quoted attribute.
std::string EscapeHtml(std::string_view text);
void AppendEscaped(std::string& out, std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD, so that a fragment always decodes.
std::string ValidUtf8(std::string_view text);
// AppendEscaped(out, ValidUtf8(text)), without the copy for text that needs no repair.
void AppendEscapedText(std::string& out, std::string_view text);

// A fresh random token of `bytes` random bytes as lower-case hex.
std::string RandomToken(int bytes = 16);

// True for a URL the browser may be sent to: relative, web (http, https) or stream (rtsp,
// rtsps); never one that runs script or carries its own content.
bool IsSafeUrl(std::string_view url);

}  // namespace ui
