// The part of the HTTP server that its listeners and open connections share. Internal to the
// server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_server/beast.h"
#include "platform/http_server/body_budget.h"
#include "platform/http_server/connection_registry.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/known_addresses.h"
#include "platform/http_server/shared_files.h"
#include "platform/http_server/turned_away.h"
#include "platform/http_server/waiting_log.h"
#include "platform/idle_memory.h"
#include "platform/unique_fd.h"

namespace platform {

// A connection is handed over once its first bytes are in, so that its head is mostly read at
// once. One that sends nothing is handed over empty at the kernel's first SYN-ACK resend, about
// this long after it was made; that time counts against its head time.
constexpr std::chrono::seconds kDeferAccept{1};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& context, ServerOptions options, HttpHandler router, std::string host)
      : context(context),
        options(std::move(options)),
        router{std::move(router), {}},
        host(std::move(host)),
        waiting_surroundings(http_server_detail::WaitingLog::OnLoop(context)) {}

  // The server's shared part, for the server's own tests of what it keeps inside.
  static Impl& Of(HttpServer& server) { return *server.impl_; }

  // Who takes a request: its body allowed by the check, then answered by the handler.
  struct Route {
    HttpHandler handler;
    HeadCheck check;
  };

  const Route& RouteFor(std::string_view path) const {
    for (const auto& [prefix, route] : prefix_routes) {
      if (path.starts_with(prefix)) return route;
    }
    return router;
  }

  // A listening port.
  struct Listener {
    Listener(net::io_context& context, bool secure) : acceptor(context), secure(secure) {}
    // The acceptor is used from any loop thread, one at a time, and closed by Stop().
    std::mutex mutex;
    tcp::acceptor acceptor;
    bool secure;
    // Given up when the process can open no more files, so that a newcomer is still taken in
    // and the share rule makes room for it instead of leaving it in the kernel's queue.
    UniqueFd spare;
  };

  bool Open(int port, bool secure);
  // Waits for the listener's next connections and serves them. Under the listener's mutex.
  void Accept(std::shared_ptr<Listener> listener);
  void OnConnections(const std::shared_ptr<Listener>& listener);
  // Admits an accepted connection (in accept order, which decides which is oldest) and gives
  // what starts serving it, or what closes it when it is refused.
  std::function<void()> Admit(UniqueFd socket, const tcp::endpoint& peer, bool secure,
                              bool out_of_descriptors);

  net::io_context& context;
  ServerOptions options;
  Route router;
  std::string host;
  std::vector<std::pair<std::string, Route>> prefix_routes;
  HttpServerLimits limits;
  bool deferred_accept = false;
  std::shared_ptr<KnownAddresses> known;           // the addresses that come first, on either port
  std::optional<ConnectionRegistry> registry;      // the HTTP connections
  std::optional<ConnectionRegistry> tls_registry;  // the HTTPS connections, apart
  // The system log's word on each port's waiters, and where its time and lines come from and go
  // (set before Listen()).
  http_server_detail::WaitingLog::Surroundings waiting_surroundings;
  std::shared_ptr<http_server_detail::WaitingLog> waiting_log;
  std::shared_ptr<http_server_detail::WaitingLog> tls_waiting_log;
  // Each port's connections closed before they were read.
  std::shared_ptr<http_server_detail::TurnedAway> turned_away;
  std::shared_ptr<http_server_detail::TurnedAway> tls_turned_away;
  std::shared_ptr<BodyBudget> budget;  // the bodies in memory
  std::shared_ptr<BodyBudget> disk;    // the uploaded files, which may outlive their connection
  SharedFiles files;                   // the files answers are sending
  // Gives back the memory a crowd of connections took once they have gone.
  std::optional<ConnectionMemory> connection_memory;
  std::optional<net::ssl::context> tls;
  std::vector<std::shared_ptr<Listener>> listeners;
  bool https = false;
  bool started = false;
};

namespace http_server_detail {

// Makes a connection of `socket` and admits it (see HttpServer::Impl::Admit). Defined with the
// connection and compiled once for each stream, the plain and the TLS connection apart.
template <class Stream>
std::function<void()> Admit(const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket,
                            tcp protocol, const std::string& address, bool out_of_descriptors);
extern template std::function<void()> Admit<beast::tcp_stream>(
    const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket, tcp protocol,
    const std::string& address, bool out_of_descriptors);
extern template std::function<void()> Admit<beast::ssl_stream<beast::tcp_stream>>(
    const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket, tcp protocol,
    const std::string& address, bool out_of_descriptors);

}  // namespace http_server_detail
}  // namespace platform
