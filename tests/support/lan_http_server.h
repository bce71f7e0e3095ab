// An HTTP or HTTPS server on the test LAN side (a 10.77.0.x address, any port, 80 included) for
// simulated peers: it records every request and can answer slowly.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificate.h"

namespace testsupport {

struct RecordedHttpRequest {
  std::string method;
  std::string path;
  std::string body;
  std::optional<std::string> content_type;  // none when the request had no such header
  std::chrono::steady_clock::time_point received;
};

class LanHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on ip:port inside the LAN namespace and answers every method and path with
  // `handler`, after the answer delay. HTTPS when `certificate` is given.
  LanHttpServer(std::string ip, int port, Handler handler,
                const TestCertificate* certificate = nullptr);
  // Stops listening; a delayed answer in progress is cut short.
  ~LanHttpServer();
  LanHttpServer(const LanHttpServer&) = delete;
  LanHttpServer& operator=(const LanHttpServer&) = delete;

  // "http://10.77.0.2" or "https://10.77.0.9:8443"; the port only when it is not the default.
  std::string BaseUrl() const;

  void SetAnswerDelay(std::chrono::milliseconds delay);
  std::vector<RecordedHttpRequest> Requests() const;
  // Waits until `condition` holds for the recorded requests, or `limit` has passed; tested
  // again as each request arrives and as each answer is made.
  bool WaitForRequests(
      const std::function<bool(const std::vector<RecordedHttpRequest>&)>& condition,
      std::chrono::milliseconds limit) const;

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);

  std::string ip_;
  int port_;
  bool https_;
  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedHttpRequest> requests_;
  std::chrono::milliseconds delay_{0};
  bool stopping_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace testsupport
