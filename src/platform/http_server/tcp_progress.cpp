#include "platform/http_server/tcp_progress.h"

// The kernel's own header: the C library's struct tcp_info lacks the acknowledged byte count.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

std::uint64_t BytesAcknowledged(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  // An older kernel fills less of the structure; the field is then left 0.
  return info.tcpi_bytes_acked;
}

}  // namespace platform
