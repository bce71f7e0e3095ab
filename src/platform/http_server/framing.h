// The request framing the HTTP server takes: its transfer codings, and a chunk's size line.
// Internal to the server.
#pragma once

#include "platform/http_server/beast.h"

namespace platform::http_server_detail {

// The refusal a request's Transfer-Encoding earns, 0 for none. Only chunked is decoded, and only
// as the last coding and once (RFC 9112, 6.1 and 6.3): 400 when the last is not chunked (the
// body's length cannot be known; a Content-Length beside it is never used), 501 for any other
// coding before it. HTTP/1.0 has no transfer codings: its framing is taken as faulty (400).
int TransferCodingRefusal(const http::request_header<>& head);

// Bounds a chunk's size line (see kMaxChunkSizeDigits), called by the parser with the line in
// `buffer`, which it is parsing: the size's digits lie just before the extension.
void CheckChunkLine(const beast::flat_buffer& buffer, beast::string_view extension, error_code& ec);

}  // namespace platform::http_server_detail
