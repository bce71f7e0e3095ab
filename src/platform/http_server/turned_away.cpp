#include "platform/http_server/turned_away.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform::http_server_detail {
namespace {

std::string TurnedAwayAnswer(std::chrono::milliseconds settle_time) {
  const auto seconds = std::max<std::chrono::seconds::rep>(
      1, std::chrono::ceil<std::chrono::seconds>(settle_time).count());
  return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(seconds) +
         "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

void TurnAway(int socket, std::chrono::milliseconds settle_time) {
  const std::string answer = TurnedAwayAnswer(settle_time);
  ::send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Only what is there now: a client that keeps sending cannot keep the server here. MSG_TRUNC
  // drops TCP's bytes without copying them.
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0) waiting = 0;
  while (waiting > 0) {
    const ssize_t dropped =
        ::recv(socket, nullptr, static_cast<std::size_t>(waiting), MSG_DONTWAIT | MSG_TRUNC);
    if (dropped <= 0) break;
    waiting -= static_cast<int>(dropped);
  }
  ::shutdown(socket, SHUT_WR);
}

}  // namespace platform::http_server_detail
