// Tests on eight bytes at a time, for scanners of long texts (escaping pages of markup) that look
// for a few byte values: a word with none of them is passed over whole.
#pragma once

#include <cstdint>
#include <cstring>

namespace platform::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The eight bytes at `p`, in any order (the tests below ask only whether some byte matches).
inline std::uint64_t Load(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when a byte of `word` equals `byte`.
constexpr bool HasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// True when a byte of `word` is below `limit` (at most 128).
constexpr bool HasByteBelow(std::uint64_t word, unsigned char limit) {
  return ((word - kOnes * limit) & ~word & kHighs) != 0;
}

// True when a byte of `word` is 128 or above.
constexpr bool HasHighByte(std::uint64_t word) {
  return (word & kHighs) != 0;
}

}  // namespace platform::word_scan
