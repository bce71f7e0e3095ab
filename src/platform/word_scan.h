// Tests on eight bytes at a time, for scanners of long texts (escaping pages of markup) that look
// for a few byte values: a word with none of them is passed over whole, and in one with some the
// first is found without a look at each byte before it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;
inline constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;

// The eight bytes at `p` as a word in the machine's byte order.
inline std::uint64_t Load(const void* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A mark (the byte's high bit) in each byte of `word` that equals `byte`; no carries, so exact.
constexpr std::uint64_t BytesEqual(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ~(((x & kLows) + kLows) | x) & kHighs;
}

// A mark in each byte of `word` below `limit` (at most 128).
constexpr std::uint64_t BytesBelow(std::uint64_t word, unsigned char limit) {
  return ~(((word & kLows) + kOnes * (0x80 - limit)) | word) & kHighs;
}

// A mark in each byte of `word` that is 128 or above.
constexpr std::uint64_t HighBytes(std::uint64_t word) {
  return word & kHighs;
}

// The place (0 to 7) in the loaded text of the first byte that `marks` (not 0) marks.
constexpr int FirstMarked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(marks) / 8;
  else
    return std::countl_zero(marks) / 8;
}

}  // namespace platform::word_scan
