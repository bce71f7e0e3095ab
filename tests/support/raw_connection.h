// A plain TCP client that sends exactly the bytes it is given, for tests that play misbehaving
// HTTP clients (trickling heads, endless chunked bodies, connections left open).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

// The port of a connected socket on this side, which tells the server's socket of it from others;
// -1 when it has none.
int LocalPort(int socket);

class RawConnection {
 public:
  // Connects to `host`:`port`, from `source` when one is given (any 127.x.y.z works on loopback),
  // its receive buffer `window` bytes from the first (0: the kernel's own, grown as it reads).
  RawConnection(const std::string& host, int port, const std::string& source = "", int window = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int LocalPort() const { return testsupport::LocalPort(fd_); }
  // False once the peer has closed or reset the connection.
  bool Send(std::string_view bytes);
  // What arrives until the peer closes, or until `limit` has passed.
  std::string ReadUntilClosed(std::chrono::milliseconds limit);
  // True when the peer closes within `limit` (what it sent before is dropped).
  bool ClosedWithin(std::chrono::milliseconds limit);
  // True when the peer has closed, looked at without waiting (what it sent before is dropped).
  bool Closed();
  // Ends what it sends, as a client done with the connection does; it still reads.
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace testsupport
