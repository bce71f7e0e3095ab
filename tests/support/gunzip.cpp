/*
 * Unpacks a gzip stream held in memory, 4096 bytes at a time.
 */
#include "support/gunzip.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 allows the largest window; adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&stream, 15 + 16) != Z_OK)
    throw std::runtime_error("gunzip: zlib could not start");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // Input that stops early ends the loop too: with no progress possible inflate returns an
    // error, not Z_OK.
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gunzip: not a whole gzip stream");
  return out;
}

}  // namespace testsupport
