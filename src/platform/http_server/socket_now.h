// A connection's socket written and read at once. Internal to the HTTP server.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/http_server/beast.h"

namespace platform::http_server_detail {

// A connection's socket for the reads and writes done at once: each call gives would_block
// instead of waiting, whatever mode the descriptor is in.
class SocketNow {
 public:
  // The descriptor is borrowed: nothing here closes it, so it must stay open while this object is
  // in use.
  explicit SocketNow(int fd) : fd_(fd) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return Transfer(buffers, ec,
                    [this](msghdr& message) { return ::recvmsg(fd_, &message, MSG_DONTWAIT); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    return Transfer(buffers, ec, [this](msghdr& message) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the process; now it comes back as EPIPE in `ec`.
      return ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  }
  // Throws for would_block and eof too, not only for broken connections.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t done = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return done;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t done = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return done;
  }

 private:
  template <class Buffers, class Call>
  static std::size_t Transfer(const Buffers& buffers, error_code& ec, const Call& call) {
    // Of 70 non-empty buffers the first 64 go into one call; the count returned tells the caller
    // where to go on.
    std::array<iovec, 64> pieces;
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
      const auto buffer = *it;
      if (buffer.size() == 0) continue;
      // iovec has no const form; sendmsg only reads through the pointer.
      pieces[count++] =
          iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
      total += buffer.size();
    }
    ec = {};
    // A stream read asked for no bytes may return 0, which would be taken for eof below.
    if (total == 0) return 0;
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t done = call(message);
      if (done > 0) return static_cast<std::size_t>(done);
      if (done == 0) {
        ec = net::error::eof;
        return 0;
      }
      // A signal came before any byte moved, so the same message is tried again.
      if (errno == EINTR) continue;
      ec = (errno == EAGAIN || errno == EWOULDBLOCK)
               ? error_code(net::error::would_block)
               : error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  int fd_;
};

}  // namespace platform::http_server_detail
