// The kernel's table of the TCP sockets over IPv4 in this network namespace (/proc/net/tcp), for
// tests that look at a server's end of a connection: whether it lingers, what it left unread, or
// whether it is still open after its client closed.
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport {

// A socket's state as the table gives it.
enum TcpState {
  kEstablished = 1,
  kFinWait1 = 4,
  kFinWait2 = 5,
  kCloseWait = 8,  // its peer has closed; it has not
  kListen = 10,    // a listener: its unread count is the connections waiting to be accepted
};

struct ServerSocket {
  int state;           // a TcpState
  std::size_t unread;  // what the client sent that the server has not read
};

// The server's sockets of connections on `port`: of one client's connection when `client_port`
// is given.
std::vector<ServerSocket> ServerSockets(int port, int client_port = 0);

}  // namespace testsupport
