// The text of the toolkit's JSON answers. An answer that opens a list carries a megabyte of
// markup in its strings, so strings are written in runs rather than byte by byte.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ui {

// The same text as `value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)`:
// compact, UTF-8 kept as it is, invalid UTF-8 replaced by U+FFFD.
std::string JsonText(const nlohmann::json& value);

}  // namespace ui
