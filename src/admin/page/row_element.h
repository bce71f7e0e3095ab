// The element accessor of the editors' control arrays (rows of channels): the control of row
// `index`, or none (nullptr) for an index outside the array, as the views' callers expect.
#pragma once

#include <cstdint>

namespace admin {

template <class Array>
auto* RowElement(Array& array, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(array.size()) ? &array[index] : nullptr;
}

}  // namespace admin
