// gzip (RFC 1952) for HTTP answers: the decision whether a client takes it, and the framing.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when an Accept-Encoding value admits gzip: named, or "*", with a quality above 0.
bool AcceptsGzip(std::string_view accept_encoding);

// The gzip stream of `data`, tuned for speed over size: answers are made per request.
// Throws std::runtime_error when zlib fails (out of memory).
std::string Gzip(std::string_view data);

}  // namespace platform
