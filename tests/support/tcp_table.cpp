#include "support/tcp_table.h"

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

std::vector<ServerSocket> ServerSockets(int port, int client_port) {
  std::vector<ServerSocket> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    if (port_of(local) != port || (client_port != 0 && port_of(remote) != client_port)) continue;
    sockets.push_back({std::stoi(state, nullptr, 16),
                       std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)});
  }
  return sockets;
}

}  // namespace testsupport
