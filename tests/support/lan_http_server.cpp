/*
 * Runs an HTTP server whose socket lives in the LAN namespace while its threads belong to the test
 * process. A request is recorded and announced first, then held back for the delay, and only then
 * passed to the handler. One mutex guards the record, the delay and the stop flag; one condition
 * variable wakes both waiting tests and delayed answers.
 */
#include "support/lan_http_server.h"

#include <stdexcept>

#include "support/eventually.h"
#include "support/lan.h"

namespace testsupport {

LanHttpServer::LanHttpServer(std::string ip, int port, Handler handler,
                             const TestCertificate* certificate)
    : ip_(std::move(ip)),
      port_(port),
      https_(certificate != nullptr),
      handler_(std::move(handler)) {
  if (certificate) {
    server_ = std::make_unique<httplib::SSLServer>(certificate->certificate.c_str(),
                                                   certificate->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("cannot set up the LAN HTTP server");
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Delete(".*", serve);
  server_->Patch(".*", serve);

  bool bound = false;
  // Only the bind needs the LAN: the socket keeps its namespace, so the listening thread can be an
  // ordinary one.
  InLan([&] { bound = server_->bind_to_port(ip_, port_); });
  if (!bound) throw std::runtime_error("cannot bind " + ip_ + ":" + std::to_string(port_));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopped before it runs, the server would never end.
  Eventually([this] { return server_->is_running(); });
}

// The flag is set and announced before the join; otherwise an answer still in its delay would hold
// up the destructor until the delay ran out.
LanHttpServer::~LanHttpServer() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LanHttpServer::BaseUrl() const {
  const int standard = https_ ? 443 : 80;
  return std::string(https_ ? "https://" : "http://") + ip_ +
         (port_ == standard ? "" : ":" + std::to_string(port_));
}

void LanHttpServer::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  delay_ = delay;
}

std::vector<RecordedHttpRequest> LanHttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

// The condition runs with mutex_ held, so it must use the list it is given and not call
// Requests(), which would lock again. The result is false if it still fails at the limit.
bool LanHttpServer::WaitForRequests(
    const std::function<bool(const std::vector<RecordedHttpRequest>&)>& condition,
    std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return condition(requests_); });
}

void LanHttpServer::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedHttpRequest record{request.method, request.path, request.body, std::nullopt,
                             std::chrono::steady_clock::now()};
  if (request.has_header("Content-Type")) {
    record.content_type = request.get_header_value("Content-Type");
  }
  std::chrono::milliseconds delay;
  {
    // The delay is read together with the recording, so a later SetAnswerDelay does not affect
    // this request.
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(record);
    delay = delay_;
  }
  // Announced before the delay, so a test can act while the answer is still pending.
  changed_.notify_all();
  if (delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True only when the server is stopping; other wake-ups go back to waiting, and the handler is
    // skipped.
    if (changed_.wait_for(lock, delay, [this] { return stopping_; })) return;
  }
  // Called without mutex_, so a handler may take its own lock while a waiting condition takes that
  // same lock under mutex_, without a deadlock.
  handler_(request, response);
  changed_.notify_all();  // the answer may have changed what a waiter looks at
}

}  // namespace testsupport
