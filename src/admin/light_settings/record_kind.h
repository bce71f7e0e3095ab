// Which store record an id names: a zone's id begins with "Z" (either case), anything else is a
// light setting's.
#pragma once

#include <string_view>

namespace admin {

inline bool IsZoneId(std::string_view id) {
  return !id.empty() && (id.front() == 'Z' || id.front() == 'z');
}

}  // namespace admin
