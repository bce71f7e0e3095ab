// The kernel's table of the TCP sockets over IPv4 in this network namespace (/proc/net/tcp), for
// tests that look at a server's end of a connection: whether it lingers, what it left unread, or
// whether it is still open after its client closed; and at a client's, what it sent that has not
// yet arrived.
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

// What the client on `client_port` wrote to the server on `port` that the server's kernel has not
// yet acknowledged: a write that returned may still be on its way to the server's socket, late on
// a loaded machine. 0 once the client's socket is gone.
std::size_t ClientUnacknowledged(int port, int client_port);

}  // namespace testsupport
