// The simulated camera as a program, for browser tests: run inside tests/support/netns-run as
//   camera_sim <LAN address> <port> <user> <password>
// it asks for digest authentication, prints "READY" once it serves, then reads one command a line:
//   requests  prints the requests it got as one JSON array on one line
//   event     calls the registered host as on an event; prints "EVENT <status>"
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/simulated_camera.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: camera_sim ADDRESS PORT USER PASSWORD\n";
    return 2;
  }
  testsupport::SimulatedCamera::Config config;
  config.ip = argv[1];
  config.port = std::stoi(argv[2]);
  config.auth = testsupport::SimulatedCamera::Auth::kDigest;
  config.user = argv[3];
  config.password = argv[4];
  testsupport::SimulatedCamera camera(config);
  std::cout << "READY" << std::endl;
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "requests") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& r : camera.Requests())
        list.push_back({{"method", r.method},
                        {"path", r.path},
                        {"authorization", r.authorization},
                        {"content_type", r.content_type},
                        {"body", r.body}});
      std::cout << list.dump() << std::endl;
    } else if (command == "event") {
      std::cout << "EVENT " << camera.SendEvent() << std::endl;
    }
  }
  return 0;
}
