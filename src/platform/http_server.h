// The daemon's HTTP and HTTPS server: two listeners sharing one set of handlers.
//
// Handlers run on the server's worker threads WITHOUT the module lock: a handler that touches
// shared state takes platform::ModuleLock itself, and may park its thread for a long time (unit
// waits, login delays, camera pictures) without holding up other requests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_server_request.h"
#include "platform/http_server_response.h"
#include "platform/server_options.h"

namespace platform {

using HttpHandler = std::function<void(const HttpServerRequest&, HttpServerResponse&)>;

class HttpServer {
 public:
  // `router` answers every request that no prefix handler takes, whatever its method. `host` is
  // the address to listen on; IPv4 by default, as units, cameras and stored addresses are.
  HttpServer(ServerOptions options, HttpHandler router, std::string host = "0.0.0.0");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Gives every request whose path starts with `prefix` (e.g. "/ui/") to `handler` instead of the
  // router. Only before Listen().
  void AddPrefixHandler(const std::string& prefix, HttpHandler handler);

  // Opens the ports and starts serving. False when a port cannot be opened; the daemon then ends
  // with exit status 255. HTTPS is served only when the options name a certificate that loads.
  bool Listen();
  // Stops listening and waits for the requests in progress to finish.
  void Stop();

  bool ServesHttps() const { return https_; }

 private:
  // One port with the thread that accepts its connections.
  struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Configure(httplib::Server& server) const;
  bool Open(std::unique_ptr<httplib::Server> server, int port);

  ServerOptions options_;
  HttpHandler router_;
  std::string host_;
  std::vector<std::pair<std::string, HttpHandler>> prefix_handlers_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  bool https_ = false;
  bool started_ = false;
};

}  // namespace platform
