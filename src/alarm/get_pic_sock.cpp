/*
 * Sends one HTTP request per call and turns its answer into one of three events on the loop. Both
 * Send forms meet in Start, which copies the instance's settings into the request, so later
 * changes to them don't reach it. An in-memory answer ends in Data, StatusCode and Done, while an
 * answer written to a file only raises the shared counter.
 */
#include "alarm/get_pic_sock.h"

#include "platform/http_client.h"

namespace LumivantaModule {

// Start calls shared_from_this, which needs a shared_ptr owner; the private constructor makes this
// the only way to get an instance.
std::shared_ptr<GetPicSock1> GetPicSock1::Create(platform::EventLoop& loop, std::int64_t& counter) {
  return std::shared_ptr<GetPicSock1>(new GetPicSock1(loop, counter));
}

void GetPicSock1::Send(const std::string& method, const std::string& url) {
  Start(method, url, {});
}

void GetPicSock1::Send(const std::string& method, const std::string& url,
                       const std::filesystem::path& file) {
  Start(method, url, file);
}

void GetPicSock1::Start(const std::string& method, const std::string& url,
                        const std::filesystem::path& file) {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.user = un;
  request.password = pw;
  request.verify_certificates = verify_certificates;
  request.max_answer_size = max_answer_size;
  request.time_limit = time_limit;
  request.output_file = file;
  if (!body.empty()) {
    request.body = body;
    // Without a body the content type is dropped as well.
    if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  }
  // The request keeps the instance alive until its event has run.
  platform::HttpFetchAsync(loop_, std::move(request),
                           [self = shared_from_this(), url, file](platform::HttpResponse response) {
                             if (!response.ok) {
                               self->Error(response.error);
                             } else if (file.empty()) {
                               self->PageReceived(url, response.status, response.body);
                             } else {
                               self->FileReceived(url, response.status, file);
                             }
                           });
}

void GetPicSock1::PageReceived(const std::string&, std::int64_t status,
                               const std::string& content) {
  // An empty answer leaves Done as it was, so on a new instance it looks the same as no answer.
  if (content.empty()) return;
  Data = content;
  StatusCode = status;
  Done = true;
}

void GetPicSock1::FileReceived(const std::string&, std::int64_t, const std::filesystem::path&) {
  ++counter_;
}

void GetPicSock1::Error(const std::string&) {}

}  // namespace LumivantaModule
