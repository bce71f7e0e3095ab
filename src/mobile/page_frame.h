// The MobilePageFrame every mobile page fills, and the menu page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mobile/mobile_context.h"

namespace mobile {

// The "Cache-Control" value of every answer that must be fetched anew each time.
inline constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";

// Status 200, "Cache-Control" no-cache and "Content-Type" HTML in UTF-8.
void SetPageHeaders(HttpServerResponse& response);

// The document start: head, body and the page header.
std::string FrameHead();
// The back line: "< Home" and then `further` (links the page adds, as HTML).
std::string BackLine(std::int64_t app_language, std::string_view further = {});
// The opening of the row with this 0-based count: odd rows first.
std::string_view RowOpen(std::size_t row);
// A link row: href and id as HTML, the label as text.
std::string LinkRow(std::size_t row, std::string_view href, std::string_view id,
                    std::string_view label);
// The footer and the document end; `before_text` goes inside the footer ahead of its text (as
// HTML).
std::string FrameEnd(std::string_view before_text = {});

// LumivantaModule.p_index: the menu page.
void p_index(MobileRequest& page);

}  // namespace mobile
