/*
 * Performs one HTTP or HTTPS exchange with libcurl and turns its outcome into a response value.
 * HttpFetch does the work: it builds the body and header list, sets up a fresh handle, then blocks
 * in the transfer while OnHeader and OnBody fill the response or a temporary file through one
 * shared Transfer. Afterwards it checks that Transfer's flags before libcurl's own code, and moves
 * the file into place only if nothing failed. The remaining entry points wrap HttpFetch: with the
 * module lock released, or on a background worker.
 */
#include "platform/http_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/background_jobs.h"
#include "platform/curl_handle.h"
#include "platform/event_loop.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"

namespace platform {
namespace {

// A temporary file beside the destination, renamed over it once the answer is complete, so the
// file existing means the answer arrived.
class AnswerFile {
 public:
  // A failure here leaves the object without a file instead of throwing: Write then discards the
  // data and Commit returns false, so the error shows up after the exchange.
  explicit AnswerFile(const std::filesystem::path& destination) : destination_(destination) {
    // The temporary name shares the destination's directory, so the rename in Commit stays within
    // one file system. For "a.json" the pattern is "a.json.part-XXXXXX", whose last six characters
    // mkstemp replaces in place.
    std::string pattern = destination.string() + ".part-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlink(pattern.c_str());
      return;
    }
    // Set only once the stream is open: a non-empty name means there is a file for the destructor
    // to remove.
    temporary_ = pattern;
  }
  ~AnswerFile() {
    if (file_) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  bool Write(const char* data, std::size_t size) {
    if (!file_) return true;  // no file: the answer is discarded
    return std::fwrite(data, 1, size, file_) == size;
  }
  // Closes the file and moves it to its destination; false when either step fails.
  bool Commit() {
    if (!file_) return false;
    // Buffered data may reach the disk only now, so a full disk can first show here. The stream is
    // gone even when fclose fails, hence file_ is cleared before the result is looked at.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) return false;
    std::error_code error;
    std::filesystem::rename(temporary_, destination_, error);
    if (error) return false;
    // The temporary name no longer exists; after an earlier return it is kept, so that the
    // destructor deletes the leftover.
    temporary_.clear();
    return true;
  }

 private:
  std::filesystem::path destination_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// What the two callbacks share with HttpFetch. libcurl reports an aborted callback only as a write
// error, so the flags keep the actual reason.
struct Transfer {
  HttpResponse* response;
  AnswerFile* file;  // null: the answer goes into response->body
  std::size_t limit;
  std::size_t received = 0;
  std::size_t head_received = 0;
  bool too_large = false;
  bool write_failed = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer. The limit is checked
// before storing: with a limit of 10, two pieces of 6 bytes bring received to 12, and the second
// is never kept. Exactly 10 bytes pass.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  if (transfer->received > transfer->limit) {
    transfer->too_large = true;
    return 0;
  }
  if (transfer->file) {
    if (!transfer->file->Write(data, bytes)) {
      transfer->write_failed = true;
      return 0;
    }
  } else {
    transfer->response->body.append(data, bytes);
  }
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  HttpResponse* response = transfer->response;
  const std::size_t bytes = size * count;
  // Not reset when a new status line arrives, so the cap covers all the heads of one exchange
  // together.
  transfer->head_received += bytes;
  if (transfer->head_received > kMaxAnswerHeadSize) {
    transfer->too_large = true;
    return 0;
  }
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a challenge or an interim status): keep only the last one's headers.
    response->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    // Blanks after the colon are skipped: "Location:  /a" gives "Location" and "/a". An empty
    // value gives "", and a line without a colon, such as the blank one ending the head, is
    // ignored.
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    response->headers.emplace_back(line.substr(0, colon), line.substr(start));
  }
  return bytes;
}

bool HasHeader(const HttpFields& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return true;
  }
  return false;
}

void SetMethodAndBody(CURL* easy, const HttpRequest& request, const std::string& body,
                      bool sends_body) {
  if (!sends_body && request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!sends_body && request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  // POSTFIELDS makes libcurl send a POST, and CUSTOMREQUEST below then replaces just the verb: a
  // PUT with a body needs both, a DELETE without one only the second. A POST without a body still
  // comes here, to announce a length of 0.
  if (sends_body || request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  }
  if (request.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

std::string UrlEncodeForm(const HttpFields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    // Each field adds at least its '=', so the text is empty only before the first field, even if
    // that one's name and value are empty.
    if (!encoded.empty()) encoded += '&';
    for (const std::string* part : {&name, &value}) {
      char* escaped = curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
      if (escaped) encoded += escaped;
      curl_free(escaped);
      if (part == &name) encoded += '=';
    }
  }
  return encoded;
}

HttpResponse HttpFetch(const HttpRequest& request) {
  HttpResponse response;
  curl::Easy easy = curl::NewEasy();
  if (!easy) {
    response.error = "cannot start a transfer";
    return response;
  }
  CURL* handle = easy.get();

  std::unique_ptr<AnswerFile> file;
  if (!request.output_file.empty()) file = std::make_unique<AnswerFile>(request.output_file);
  Transfer transfer{&response, file.get(), request.max_answer_size};

  const bool is_form = !request.form.empty();
  // libcurl keeps a pointer to these bytes instead of copying them, so this string must live until
  // the transfer has ended.
  const std::string body = is_form ? UrlEncodeForm(request.form) : request.body;
  const bool sends_body = is_form || !request.body.empty();

  curl::Slist headers;
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers) {
    headers_ok &= curl::Append(headers, name + ": " + value);
  }
  if (is_form && !HasHeader(request.headers, "Content-Type")) {
    headers_ok &= curl::Append(headers, "Content-Type: application/x-www-form-urlencoded");
  } else if (sends_body && !HasHeader(request.headers, "Content-Type")) {
    // A name with a colon and nothing after it tells libcurl to leave out the header it would
    // otherwise add itself.
    headers_ok &= curl::Append(headers, "Content-Type:");  // no form type unless asked for
  }
  // Small peers (cameras, bridges) often do not answer "100 Continue".
  if (!HasHeader(request.headers, "Expect")) headers_ok &= curl::Append(headers, "Expect:");
  if (!headers_ok) {
    response.error = "out of memory";
    return response;
  }

  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  SetMethodAndBody(handle, request, body, sends_body);
  // libcurl takes a timeout of 0 as no limit of this kind, so zero and negative limits become 1
  // ms.
  const long limit_ms =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, request.time_limit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  if (!request.user.empty()) {
    // With any scheme allowed, libcurl first asks without credentials and picks one from the
    // challenge. OnHeader then sees two heads and keeps the second.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(handle, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
  }
  if (!request.verify_certificates) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  // An announced length past the cap fails before the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_answer_size));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  // The flags come before the code, which would only say that writing failed. Commit is last, so
  // an incomplete answer never replaces the destination.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    response.error = "the answer is larger than the request takes";
  } else if (transfer.write_failed) {
    response.error = "cannot write the answer to " + request.output_file.string();
  } else if (code != CURLE_OK) {
    response.error = curl::ErrorText(code, detail);
  } else if (file && !file->Commit()) {
    response.error = "cannot write the answer to " + request.output_file.string();
  } else {
    response.ok = true;
  }
  if (!response.ok) response.body.clear();
  return response;
}

HttpResponse HttpFetchUnlocked(const HttpRequest& request) {
  return Unlocked([&] { return HttpFetch(request); });
}

void HttpFetchAsync(EventLoop& loop, HttpRequest request,
                    std::function<void(HttpResponse)> completion) {
  // The job owns the request and the completion, so the caller's copies may go at once. It holds a
  // poster, not the loop itself, while HttpFetch blocks the worker.
  RunInBackground(
      [loop = loop.MakePoster(), request = std::move(request), completion = std::move(completion)] {
        HttpResponse response = HttpFetch(request);
        loop.Post([completion, response = std::move(response)] {
          if (completion) completion(response);
        });
      });
}

void HttpFetchDetached(HttpRequest request) {
  // Only the response is dropped: a request with an output_file still gets its file, as HttpFetch
  // commits it.
  RunInBackground([request = std::move(request)] { HttpFetch(request); });
}

}  // namespace platform
