#include "support/http_test_server.h"

#include <stdexcept>

#include "support/eventually.h"

namespace testsupport {

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

HttpTestServer::HttpTestServer(const TestCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(),
                                                   certificate.key.c_str())),
      scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("cannot load the test certificate");
  // The read time limit also bounds the handshake: a client slowed by a loaded machine would find
  // the connection dropped before its last handshake message, not an answer.
  server_->set_read_timeout(kEventLimit);
}

HttpTestServer::~HttpTestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpTestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopped before it runs, the server would never end.
  Eventually([this] { return server_->is_running(); });
}

std::string HttpTestServer::BaseUrl() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void AnswerEndlessly(httplib::Response& response) {
  response.set_chunked_content_provider("application/json",
                                        [](std::size_t, httplib::DataSink& sink) {
                                          const std::string chunk(16 * 1024, '[');
                                          return sink.write(chunk.data(), chunk.size());
                                        });
}

}  // namespace testsupport
