/*
 * Reads /proc/net/tcp afresh on each call, turns its lines into rows of numbers and lets each
 * query filter them by port pair. On loopback both ends of a connection have a row, with local and
 * remote ports swapped.
 */
#include "support/tcp_table.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

struct Row {
  int local_port;
  int remote_port;
  int state;
  std::size_t unsent_or_unacknowledged;
  std::size_t unread;
};

void ForEachRow(const std::function<void(const Row&)>& visit) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // Ports are hexadecimal after the colon: "0100007F:1F90" gives 8080.
    const auto port_of = [](const std::string& address) {
      return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    // The queues are one field, sending before receiving: "00000000:00000005" means nothing
    // unacknowledged and 5 unread.
    const auto colon = queues.find(':');
    visit({port_of(local), port_of(remote), std::stoi(state, nullptr, 16),
           std::stoul(queues.substr(0, colon), nullptr, 16),
           std::stoul(queues.substr(colon + 1), nullptr, 16)});
  }
}

}  // namespace

std::vector<ServerSocket> ServerSockets(int port, int client_port) {
  std::vector<ServerSocket> sockets;
  ForEachRow([&](const Row& row) {
    // A listener's remote port is 0, so it is reported only when no client port is given.
    if (row.local_port != port || (client_port != 0 && row.remote_port != client_port)) return;
    sockets.push_back({row.state, row.unread});
  });
  return sockets;
}

std::size_t ClientUnacknowledged(int port, int client_port) {
  std::size_t unacknowledged = 0;
  ForEachRow([&](const Row& row) {
    if (row.local_port == client_port && row.remote_port == port) {
      unacknowledged += row.unsent_or_unacknowledged;
    }
  });
  return unacknowledged;
}

}  // namespace testsupport
