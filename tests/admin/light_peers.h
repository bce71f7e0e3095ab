// The peers the light-setting editors talk to, for view tests on the test LAN: a simulated light
// unit whose command frames a test waits for, and the unit protocol's hue calls wired to a lamp
// sender, as the daemon wires them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hue/hue_lamp_state.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "platform/module_lock.h"
#include "units/unit_protocol.h"

namespace admintest {

// One simulated light unit at `ip`, command port 1000.
class SimulatedUnit {
 public:
  explicit SimulatedUnit(const std::string& ip)
      : sim_(nlohmann::json{{"units", {{{"ip", ip}, {"mac", "00:11:22:33:44:01"}}}}}) {}

  // The frames received on the command port, once `count` are in (or after two seconds).
  std::vector<testsupport::SimRecord> Frames(std::size_t count) {
    return sim_.WaitForCount(
        [](const testsupport::SimRecord& r) { return r.received && r.socket == "cmd"; }, count,
        std::chrono::seconds(2));
  }
  // The frames received so far, after time enough for any in flight to arrive.
  std::vector<testsupport::SimRecord> SettledFrames() {
    sim_.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return Frames(0);
  }
  void Clear() { sim_.ClearRecords(); }
  // What the unit keeps (its stored lights among it), as the simulator reports it.
  nlohmann::json State() { return sim_.State("0"); }

 private:
  testsupport::LightUnitSim sim_;
};

// The hue calls of the unit protocol sending through a lamp sender while this lives. Each lamp
// state is sent before the call returns (the module lock given up meanwhile), so none is still
// on its way when a test ends.
class WiredHueCalls {
 public:
  WiredHueCalls() {
    loop_.Start();
    sender_ = std::make_unique<LumivantaModule::HueLampSender>(
        loop_, [](platform::HttpRequest request) { platform::HttpFetchUnlocked(request); });
    LumivantaModule::HueCalls calls;
    calls.SetPhilipsHueLights = [this](const xml::Node& unit, double factor) {
      sender_->SetPhilipsHueLights(unit, factor);
    };
    calls.SetPhilipsHueLamp = [this](const xml::Node& unit, std::int64_t lamp, double factor) {
      sender_->SetPhilipsHueLights(unit, lamp, factor);
    };
    LumivantaModule::SetHueCalls(calls);
  }
  ~WiredHueCalls() {
    LumivantaModule::SetHueCalls({});
    {
      platform::ModuleLock lock;
      sender_.reset();
    }
    loop_.Stop();
  }
  WiredHueCalls(const WiredHueCalls&) = delete;
  WiredHueCalls& operator=(const WiredHueCalls&) = delete;

 private:
  platform::EventLoop loop_{1};
  std::unique_ptr<LumivantaModule::HueLampSender> sender_;
};

}  // namespace admintest
