// A local HTTP or HTTPS server for client tests: an httplib::Server on 127.0.0.1 running in its
// own thread. Register handlers on Server() before Start().
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "support/test_certificate.h"

namespace testsupport {

class HttpTestServer {
 public:
  HttpTestServer();                                             // HTTP
  explicit HttpTestServer(const TestCertificate& certificate);  // HTTPS
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  httplib::Server& Server() { return *server_; }
  // Starts listening on a free port and waits until the server runs.
  void Start();
  // "http://127.0.0.1:<port>" (or https).
  std::string BaseUrl() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// Makes `response` an answer of "[[[..." chunks with no length and no end, sent until the client
// goes away: a peer that never stops answering.
void AnswerEndlessly(httplib::Response& response);

}  // namespace testsupport
