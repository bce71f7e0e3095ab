// The stored cameras' addresses handed to the HTTP server, so that their connections come first
// when places are short: a camera's trigger call sets off the alarm, and no stranger on the home
// network may keep it out.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/timer.h"

namespace LumivantaModule {
struct State;
}
namespace platform {
class EventLoop;
}

namespace app {

// Reads the cameras from the alarm store at once and then every `every`, so that a camera the
// installer adds, moves or removes counts within that time, whichever view or restore changed the
// store, and hands their addresses over whenever they change (HttpServer::SetPreferredAddresses).
class StoredCamerasFirst {
 public:
  using HandOver = std::function<void(std::vector<std::string> addresses)>;
  StoredCamerasFirst(platform::EventLoop& loop, LumivantaModule::State& state, HandOver hand_over,
                     std::chrono::milliseconds every = std::chrono::seconds(5));

 private:
  void Refresh();

  LumivantaModule::State& state_;
  HandOver hand_over_;
  std::vector<std::string> handed_;  // sorted
  platform::Timer timer_;
};

}  // namespace app
