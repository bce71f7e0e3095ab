#include "platform/http_server/framing.h"

#include <cctype>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/http_server/request.h"
#include "platform/ignoring_case.h"

namespace platform::http_server_detail {
namespace {

// A real client's chunk size line holds the size in at most 16 hex digits (a 64-bit number, zero
// padded to its width at most) and an extension of a few dozen bytes when it sends one at all.
// Longer lines only pad the wire; they are refused.
constexpr std::size_t kMaxChunkSizeDigits = 16;
constexpr std::size_t kMaxChunkExtension = 256;

}  // namespace

int TransferCodingRefusal(const http::request_header<>& head) {
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return 0;
  if (head.version() < 11) return 400;
  std::vector<std::string_view> codings;
  for (auto field = first; field != last; ++field) {
    const auto listed = HeaderListElements(Std(field->value()));
    codings.insert(codings.end(), listed.begin(), listed.end());
  }
  if (codings.empty() || !EqualsIgnoringCase(codings.back(), "chunked")) return 400;
  codings.pop_back();
  for (const std::string_view coding : codings) {
    if (EqualsIgnoringCase(coding, "chunked")) return 400;
  }
  return codings.empty() ? 0 : 501;
}

void CheckChunkLine(const beast::flat_buffer& buffer, beast::string_view extension,
                    error_code& ec) {
  const char* const begin = static_cast<const char*>(buffer.data().data());
  std::size_t digits = 0;
  for (const char* at = extension.data(); at > begin && digits <= kMaxChunkSizeDigits &&
                                          std::isxdigit(static_cast<unsigned char>(at[-1]));
       --at) {
    ++digits;
  }
  if (digits > kMaxChunkSizeDigits) ec = http::error::bad_chunk;
  if (extension.size() > kMaxChunkExtension) ec = http::error::bad_chunk_extension;
}

}  // namespace platform::http_server_detail
