/*
 * Gzips a response body in place once the cheap checks on size and headers have passed, so small
 * or already encoded answers cost no compression work.
 */
#include "ui/answer_compression.h"

#include "platform/gzip.h"

namespace ui {

void CompressForClient(const HttpRequest& request, HttpResponse& answer) {
  constexpr std::size_t kWorthIt = 1024;
  if (answer.file || answer.body.size() < kWorthIt) return;
  if (!answer.GetHeader("Content-Encoding").empty() || !answer.GetHeader("ETag").empty()) return;
  if (!platform::AcceptsGzip(request.Header("accept-encoding"))) return;
  answer.body = platform::Gzip(answer.body);
  answer.SetHeader("Content-Encoding", "gzip");
  // Tells caches that the body depends on the request's accepted encodings.
  answer.SetHeader("Vary", "Accept-Encoding");
}

}  // namespace ui
