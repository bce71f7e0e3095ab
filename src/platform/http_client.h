// The HTTP(S) client: one request, answered in memory or into a file, synchronously or on a
// background worker that reports back to the event loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class EventLoop;

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// The longest answer body a request takes unless it sets its own: ample for the short texts and
// JSON that peers and services answer, small enough that no peer can grow the daemon with it.
inline constexpr std::size_t kDefaultMaxAnswerSize = 256 * 1024;
// The longest head (status lines and headers, interim answers included) any answer may have.
inline constexpr std::size_t kMaxAnswerHeadSize = 64 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  // Sent as given. A body without a "Content-Type" header here goes without one.
  HttpFields headers;
  std::string body;
  // When not empty, sent url-encoded as the body (application/x-www-form-urlencoded) instead of
  // `body`.
  HttpFields form;
  // The whole exchange, connection included, ends with an error after this long.
  std::chrono::milliseconds time_limit{60000};
  // When `user` is not empty, they answer the server's challenge, basic or digest. Never sent
  // again to the host of a redirect.
  std::string user;
  std::string password;
  bool verify_certificates = true;
  // A private CA's certificate (PEM) that the server's certificate must chain to; empty: the
  // system's CAs.
  std::filesystem::path ca_file;
  // When set, the answer's body goes into this file instead of `HttpResponse::body`. It appears
  // under its name only once the answer is complete; a file that cannot be written fails the
  // request after the exchange (the request still goes out).
  std::filesystem::path output_file;
  // An answer body longer than this fails the request as a silent peer does (`ok` false, no
  // body); the file of `output_file` is then never made.
  std::size_t max_answer_size = kDefaultMaxAnswerSize;
};

struct HttpResponse {
  // True when an answer arrived and was stored; an error status (404, 500) is an answer.
  bool ok = false;
  long status = 0;
  HttpFields headers;  // of the final answer, in order
  std::string body;
  std::string error;  // why `ok` is false

  // The first header of that name, ignoring case; "" when there is none.
  std::string Header(const std::string& name) const;
};

// Runs the request and waits for its answer. Blocks for up to the time limit: call it with the
// module lock released (HttpFetchUnlocked). Never throws for network errors.
HttpResponse HttpFetch(const HttpRequest& request);

// HttpFetch with the module lock released for the wait, when this thread holds it.
HttpResponse HttpFetchUnlocked(const HttpRequest& request);

// Runs the request on a background worker and then calls `completion` on `loop`, under the
// module lock. If the loop has ended by the time the answer is in, `completion` never runs.
void HttpFetchAsync(EventLoop& loop, HttpRequest request,
                    std::function<void(HttpResponse)> completion);

// Runs the request on a background worker and drops its answer: for reports whose outcome
// nobody waits for. Needs no loop, so nothing has to outlive the request.
void HttpFetchDetached(HttpRequest request);

// The url-encoded form of `fields` ("a=1&b=x%20y").
std::string UrlEncodeForm(const HttpFields& fields);

}  // namespace platform
