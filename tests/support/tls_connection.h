// A TLS client over one connection that sends exactly the bytes it is given and reads, waits or
// resets as told: for tests that hold a server's HTTPS answers, read them a part at a time, or end
// them as a client that goes away does.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace testsupport {

class TlsConnection {
 public:
  // Connects to `host`:`port` from `source` and makes the handshake, certificates unchecked;
  // Connected() says whether both succeeded.
  TlsConnection(const std::string& host, int port, const std::string& source);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool Connected() const { return tls_ != nullptr; }
  // This side's port (see testsupport::LocalPort).
  int LocalPort() const;
  // False once the peer has closed or reset the connection.
  bool Send(std::string_view bytes);
  // What arrives until `at_least` bytes have, the peer closes, or `limit` has passed.
  std::string Read(std::size_t at_least, std::chrono::milliseconds limit);
  // What arrives until the peer closes, or until `limit` has passed.
  std::string ReadUntilClosed(std::chrono::milliseconds limit) {
    return Read(std::numeric_limits<std::size_t>::max(), limit);
  }
  // True once a read has seen the peer close or reset the connection.
  bool Closed() const { return closed_; }
  // True once a read has seen the peer's close alert; an end without one (a "ragged EOF", a
  // reset) is taken by a strict client as a cut answer.
  bool ClosedWithAlert() const { return closed_with_alert_; }
  // Ends the connection with a reset, as a process that dies with data unread does.
  void Reset();
  // Ends the connection normally: the TLS close alert, then the end of what it sends.
  void Close();

 private:
  int fd_ = -1;
  std::shared_ptr<ssl_ctx_st> context_;
  std::shared_ptr<ssl_st> tls_;
  bool closed_ = false;
  bool closed_with_alert_ = false;
};

}  // namespace testsupport
