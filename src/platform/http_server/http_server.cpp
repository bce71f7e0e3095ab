/*
 * Opens the server's ports, takes connections in from them, and starts and stops the whole. Listen
 * builds the shared state and opens each port before it arms the first wait. From then on a port
 * that turns readable has its connections accepted in batches under the listener's lock, and they
 * are served once that lock is let go. The same lock lets Stop close an acceptor that loop threads
 * may be using. Routes, head checks and limits are changed without a lock, so they belong before
 * Listen.
 */
#include "platform/http_server/http_server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/event_loop.h"
#include "platform/http_server/body_budget.h"
#include "platform/http_server/connection_registry.h"
#include "platform/http_server/impl.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Given to each registry in turn, so a stop may wait 20 seconds in all before it goes on with
// connections still open.
constexpr std::chrono::milliseconds kStopWait{10'000};
// At most this many connections are taken in per accept completion.
constexpr std::size_t kAcceptBatch = 16;

// A descriptor held only to be given up (see HttpServer::Impl::Listener::spare).
UniqueFd OpenSpareDescriptor() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

// Makes one port listen without serving it: the listener only joins `listeners`, and Listen arms
// it later. Each step runs only while `ec` is clear, so the first failure skips the rest and is
// reported once.
bool HttpServer::Impl::Open(int port, bool secure) {
  error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "Could not open port %d\n", port);
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto listener = std::make_shared<Listener>(context, secure);
  tcp::acceptor& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR alone allows a quick restart; a second daemon on the port still fails.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  // An IPv6 socket bound to "::" then takes IPv4 clients too, whatever the system's default. The
  // option has to be set before the bind.
  if (!ec && endpoint.protocol() == tcp::v6()) acceptor.set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  // Connections are taken in while some wait, without blocking.
  if (!ec) acceptor.non_blocking(true, ec);
  // The kernel rounds the deferral up to its SYN-ACK schedule: the shortest (one resend) keeps
  // the wait of a connection that sends nothing within the head time.
  if (!ec && limits.head_time > kDeferAccept) {
    const int seconds = static_cast<int>(kDeferAccept.count());
    // The kernel then reports a connection once its client has sent something. A refusal leaves
    // `ec` alone: the port opens all the same, and `deferred_accept` tells the difference.
    deferred_accept = ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT,
                                   &seconds, sizeof seconds) == 0;
  }
  if (ec) {
    std::fprintf(stderr, "Could not open port %d\n", port);
    return false;
  }
  if (limits.guard_descriptors) listener->spare = OpenSpareDescriptor();
  listeners.push_back(std::move(listener));
  return true;
}

// Arms a single wait and accepts nothing itself, so every batch has to arm the next one. The
// caller holds the listener's mutex.
void HttpServer::Impl::Accept(std::shared_ptr<Listener> listener) {
  Listener& on = *listener;
  on.acceptor.async_wait(
      tcp::acceptor::wait_read,
      [self = shared_from_this(), listener = std::move(listener)](const error_code& ec) {
        // Closing the acceptor ends the wait with operation_aborted, and nothing is armed again.
        // Any other error goes on to the accept call, which meets the fault itself.
        if (ec != net::error::operation_aborted) self->OnConnections(listener);
      });
}

void HttpServer::Impl::OnConnections(const std::shared_ptr<Listener>& listener) {
  // The connections waiting are taken in together and served one after another on this thread:
  // handing each to another thread costs more than serving it.
  std::array<std::function<void()>, kAcceptBatch> serve;
  {
    const std::lock_guard lock(listener->mutex);
    tcp::acceptor& acceptor = listener->acceptor;
    // Stop may have closed the acceptor between the end of the wait and this lock.
    if (!acceptor.is_open()) return;
    // Taken back once the connection given up for the last newcomer has closed.
    if (limits.guard_descriptors && !listener->spare.Valid()) {
      listener->spare = OpenSpareDescriptor();
    }
    std::size_t taken = 0;
    bool fault = false;
    // Failed tries count too: at most 32 turns for 16 connections, so a run of aborted ones cannot
    // keep this thread and the lock.
    for (std::size_t tries = 0; taken < serve.size() && tries < 2 * serve.size(); ++tries) {
      tcp::endpoint peer;
      socklen_t length = 0;
      const auto accept = [&] {
        // accept4 reads the buffer's size here and writes the address's size back, so it is set
        // anew for each call.
        length = static_cast<socklen_t>(peer.capacity());
        return ::accept4(acceptor.native_handle(), peer.data(), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      };
      int socket = accept();
      const bool out_of_descriptors =
          socket < 0 && (errno == EMFILE || errno == ENFILE) && listener->spare.Valid();
      if (out_of_descriptors) {
        // Closing the spare frees one descriptor for the waiting connection, which would otherwise
        // stay queued and keep the port readable. The registry is then told to make room. Should
        // descriptors run out again in this batch, the spare is no longer valid and the shortage
        // ends as a fault, with its pause.
        listener->spare.Reset();
        socket = accept();
      }
      if (socket < 0) {
        // One that gave up while waiting is skipped.
        if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) continue;
        // EAGAIN only means that the queue is empty, the usual end of a batch.
        fault = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      peer.resize(length);
      serve[taken++] = Admit(UniqueFd(socket), peer, listener->secure, out_of_descriptors);
    }
    if (fault) {
      // Out of descriptors or a like fault: try again shortly instead of spinning.
      auto pause = std::make_shared<net::steady_timer>(context, std::chrono::milliseconds(100));
      // The handler holds the timer, whose destruction would cancel the wait. Its error is
      // ignored, since the open acceptor alone decides whether to go on.
      pause->async_wait([self = shared_from_this(), listener, pause](const error_code&) {
        const std::lock_guard lock(listener->mutex);
        if (listener->acceptor.is_open()) self->Accept(listener);
      });
    } else {
      // Another thread may take the next connections in while these are served.
      Accept(listener);
    }
  }
  // Run without the lock, since serving may take long while Stop or another thread needs the
  // listener. Slots past the last connection taken are empty.
  for (const auto& start : serve) {
    if (start) start();
  }
}

std::function<void()> HttpServer::Impl::Admit(UniqueFd socket, const tcp::endpoint& peer,
                                              bool secure, bool out_of_descriptors) {
  const std::string address = NormaliseRemoteAddress(peer.address().to_string());
  // Connections keep the server's shared part alive while they finish.
  const std::shared_ptr<Impl> self = shared_from_this();
  if (secure) {
    return http_server_detail::Admit<beast::ssl_stream<beast::tcp_stream>>(
        self, std::move(socket), peer.protocol(), address, out_of_descriptors);
  }
  return http_server_detail::Admit<beast::tcp_stream>(self, std::move(socket), peer.protocol(),
                                                      address, out_of_descriptors);
}

HttpServer::HttpServer(EventLoop& loop, ServerOptions options, HttpHandler router, std::string host)
    : impl_(std::make_shared<Impl>(loop.Context(), std::move(options), std::move(router),
                                   std::move(host))) {
  impl_->connection_memory.emplace(loop);
}

// Members are initialised in the order the class declares them, so `own_loop_` has to be declared
// before `impl_`, which takes its context.
HttpServer::HttpServer(ServerOptions options, HttpHandler router, std::string host)
    : own_loop_(std::make_unique<EventLoop>()),
      impl_(std::make_shared<Impl>(own_loop_->Context(), std::move(options), std::move(router),
                                   std::move(host))) {
  impl_->connection_memory.emplace(*own_loop_);
}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::AddPrefixHandler(const std::string& prefix, HttpHandler handler, HeadCheck check) {
  impl_->prefix_routes.emplace_back(prefix, Impl::Route{std::move(handler), std::move(check)});
}

void HttpServer::SetHeadCheck(HeadCheck check) {
  impl_->router.check = std::move(check);
}

void HttpServer::SetLimits(const HttpServerLimits& limits) {
  // Listen copies these values into the registries and budgets it builds, which a later change
  // does not reach.
  impl_->limits = limits;
}

void HttpServer::SetPreferredAddresses(std::vector<std::string> addresses) {
  // The known addresses exist only once Listen has built them: an earlier call is dropped, not
  // kept, and a new Listen after a Stop starts with a fresh set.
  if (impl_->known) impl_->known->SetPreferred(std::move(addresses));
}

void HttpServer::KnowLogin(const std::string& address, std::chrono::seconds remaining) {
  if (impl_->known) impl_->known->LoginLives(address, remaining);
}

bool HttpServer::ServesHttps() const {
  return impl_->https;
}

// False means that a port could not be opened, and the call may be repeated. A certificate that
// cannot be loaded only leaves HTTPS off, and the result is still true.
bool HttpServer::Listen() {
  Impl& server = *impl_;
  if (server.started) return true;
  server.started = true;
  const HttpServerLimits& limits = server.limits;
  // Both registries share this one object, so a login shown on one port also counts on the other.
  server.known = std::make_shared<KnownAddresses>(
      KnownAddresses::Limits{.keep = limits.known_for, .most = limits.known_addresses});
  // Places are counted apart for each port: an address may hold its full share on both at once.
  const auto caps = [&](std::size_t per_address, std::size_t total, std::size_t waiting) {
    return ConnectionRegistry::Caps{.per_address = per_address,
                                    .total = total,
                                    .waiting_per_address = limits.waiting_per_address,
                                    .waiting_total = waiting,
                                    .settle_time = limits.settle_time,
                                    .rotation_time = limits.rotation_time,
                                    .known = server.known};
  };
  server.registry.emplace(
      caps(limits.connections_per_address, limits.connections_total, limits.waiting_total));
  server.tls_registry.emplace(caps(limits.tls_connections_per_address, limits.tls_connections_total,
                                   limits.tls_waiting_total));
  const auto waiting_log = [&](const std::string& port, std::optional<ConnectionRegistry>& room) {
    // `room` is itself a reference, so the inner lambda refers to the server's own registry, not
    // to a parameter gone with this call.
    return std::make_shared<http_server_detail::WaitingLog>(
        port, [&room] { return room->Waiting(); }, server.waiting_surroundings);
  };
  server.waiting_log =
      waiting_log("HTTP port " + std::to_string(server.options.port), server.registry);
  server.tls_waiting_log =
      waiting_log("HTTPS port " + std::to_string(server.options.secure_port), server.tls_registry);
  const auto turned_away = [&](bool answers) {
    return std::make_shared<http_server_detail::TurnedAway>(
        server.context, http_server_detail::TurnedAway::Limits{.answers = answers,
                                                               .settle_time = limits.settle_time,
                                                               .quiet = limits.linger_quiet,
                                                               .time = limits.turned_away_time,
                                                               .bytes = limits.linger_bytes});
  };
  server.turned_away = turned_away(true);
  server.tls_turned_away = turned_away(false);
  server.budget =
      std::make_shared<BodyBudget>(BodyBudget::Held::kInMemory, server.limits.body_memory);
  server.disk =
      std::make_shared<BodyBudget>(BodyBudget::Held::kOnDisk, server.limits.upload_disk_total,
                                   server.limits.upload_disk_per_address);
  // Every port is opened before any is served, so a port that fails leaves nothing running.
  if (!server.Open(server.options.port, false)) {
    // The failed listener never joined the list, so there is nothing to clear.
    server.started = false;
    return false;
  }
  // Without a certificate no TLS handshake can succeed: a listener would only fail every client,
  // and could keep the daemon from starting where the HTTPS port is taken or privileged.
  if (!server.options.certificate.empty()) {
    const std::string& certificate = server.options.certificate;
    net::ssl::context tls(net::ssl::context::tls_server);
    error_code ec;
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3,
                    ec);
    // OpenSSL gives a connection's record buffers back whenever they are empty.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    if (!ec) tls.use_certificate_chain_file(certificate, ec);
    // The key is read from the same file as the chain, so that PEM file must hold both.
    if (!ec) tls.use_private_key_file(certificate, net::ssl::context::pem, ec);
    if (ec) {
      std::fprintf(stderr, "HTTPS is off: the certificate %s could not be loaded\n",
                   certificate.c_str());
    } else {
      server.tls.emplace(std::move(tls));
      if (!server.Open(server.options.secure_port, true)) {
        // The HTTP port is open by now; dropping its listener closes it again.
        server.listeners.clear();
        server.started = false;
        return false;
      }
      server.https = true;
    }
  }
  for (const auto& listener : server.listeners) {
    const std::lock_guard lock(listener->mutex);
    // A loop passed in may already be running, so a wait can complete on another thread at once;
    // hence the lock.
    server.Accept(listener);
  }
  if (own_loop_) own_loop_->Start();
  return true;
}

// The order matters: the acceptors close first, so that no newcomers arrive while the registries
// empty, and the server's own loop runs until then, since connections need it to finish.
void HttpServer::Stop() {
  Impl& server = *impl_;
  // Also covers a server that never listened, whose registries are still empty and must not be
  // dereferenced.
  if (!server.started) return;
  server.started = false;
  for (const auto& listener : server.listeners) {
    const std::lock_guard lock(listener->mutex);
    error_code ignored;
    listener->acceptor.close(ignored);
  }
  server.tls_registry->CloseAll(kStopWait);
  server.registry->CloseAll(kStopWait);
  if (own_loop_) own_loop_->Stop();
  server.listeners.clear();
  server.https = false;
}

}  // namespace platform
