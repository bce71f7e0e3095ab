#include "support/tls_connection.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sigpipe_held_back.h"
#include "support/eventually.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"

namespace testsupport {

TlsConnection::TlsConnection(const std::string& host, int port, const std::string& source) {
  fd_ = ConnectWithWindow(host, port, source, 0);
  // The handshake blocks, within the limit only a fault reaches.
  const timeval limit{kEventLimit.count(), 0};
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return;
  }
  context_.reset(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context_) return;
  std::shared_ptr<ssl_st> tls(SSL_new(context_.get()), SSL_free);
  // OpenSSL writes with write(2): a write to a connection the peer has closed must fail, not end
  // the process.
  const platform::SigpipeHeldBack held;
  if (tls && SSL_set_fd(tls.get(), fd_) == 1 && SSL_connect(tls.get()) == 1) tls_ = std::move(tls);
}

TlsConnection::~TlsConnection() {
  tls_.reset();  // the socket is not the session's to close
  if (fd_ >= 0) close(fd_);
}

int TlsConnection::LocalPort() const {
  return testsupport::LocalPort(fd_);
}

bool TlsConnection::Send(std::string_view bytes) {
  if (!tls_) return false;
  const platform::SigpipeHeldBack held;
  while (!bytes.empty()) {
    const int sent = SSL_write(tls_.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string TlsConnection::Read(std::size_t at_least, std::chrono::milliseconds limit) {
  std::string got;
  if (!tls_) return got;
  // A read that meets the connection's end without a close alert answers with an alert of its
  // own, written to a peer that may have gone.
  const platform::SigpipeHeldBack held;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < at_least) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    // A record read whole may hold more than one read takes.
    if (SSL_pending(tls_.get()) == 0) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return got;
    }
    char buffer[16 * 1024];
    const int read = SSL_read(tls_.get(), buffer, sizeof buffer);
    if (read > 0) {
      got.append(buffer, static_cast<std::size_t>(read));
      continue;
    }
    // A read that ran out of its time is no close.
    const int error = SSL_get_error(tls_.get(), read);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      closed_ = true;
      closed_with_alert_ = error == SSL_ERROR_ZERO_RETURN;
      return got;
    }
  }
  return got;
}

void TlsConnection::Reset() {
  if (fd_ < 0) return;
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  tls_.reset();
  close(fd_);
  fd_ = -1;
}

void TlsConnection::Close() {
  if (fd_ < 0) return;
  const platform::SigpipeHeldBack held;
  SSL_shutdown(tls_.get());
  // The end goes out whatever the server sent that was never read, which a close would answer
  // with a reset.
  shutdown(fd_, SHUT_WR);
}

}  // namespace testsupport
