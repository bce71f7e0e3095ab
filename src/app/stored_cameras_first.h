// The stored cameras' addresses handed to the HTTP server, so that their connections come first
// when places are short: a camera's trigger call sets off the alarm, and no stranger on the home
// network may keep it out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // What runs the reads: `tick` every `period` from the call on, until the ticks are destroyed.
  class Ticks {
   public:
    virtual ~Ticks() = default;
    virtual void Every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  };
  // A timer of `loop`.
  static std::unique_ptr<Ticks> OnLoop(platform::EventLoop& loop);

  StoredCamerasFirst(LumivantaModule::State& state, HandOver hand_over,
                     std::unique_ptr<Ticks> ticks,
                     std::chrono::milliseconds every = std::chrono::seconds(5));

 private:
  void Refresh();

  LumivantaModule::State& state_;
  HandOver hand_over_;
  std::vector<std::string> handed_;  // sorted
  std::unique_ptr<Ticks> ticks_;     // last: stopped before the rest goes
};

}  // namespace app
