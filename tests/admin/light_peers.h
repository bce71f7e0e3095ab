// The peers the light-setting editors talk to, for view tests on the test LAN: a simulated light
// unit whose command frames a test waits for, and the unit protocol's hue calls wired to a lamp
// sender, as the daemon wires them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
  // `unit` adds to or replaces the unit's configuration (light_unit_sim_driver.h).
  explicit SimulatedUnit(const std::string& ip, nlohmann::json unit = nlohmann::json::object())
      : sim_(Configuration(ip, std::move(unit))) {}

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
  // The first command frame of `code` received, waiting up to two seconds for it.
  std::optional<testsupport::SimRecord> Frame(std::uint8_t code) {
    return sim_.WaitFor(
        [code](const testsupport::SimRecord& r) {
          return r.received && r.socket == "cmd" && r.data.size() > 1 &&
                 static_cast<std::uint8_t>(r.data[1]) == code;
        },
        std::chrono::seconds(2));
  }
  testsupport::LightUnitSim& Sim() { return sim_; }

 private:
  static nlohmann::json Configuration(const std::string& ip, nlohmann::json unit) {
    nlohmann::json config = {{"ip", ip}, {"mac", "00:11:22:33:44:01"}};
    config.update(unit);
    return {{"units", {config}}};
  }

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
    // A delayed send may still be fetching on the loop, the module lock given up: it finishes
    // before the sender goes.
    loop_.Stop();
    platform::ModuleLock lock;
    sender_.reset();
  }
  WiredHueCalls(const WiredHueCalls&) = delete;
  WiredHueCalls& operator=(const WiredHueCalls&) = delete;

 private:
  platform::EventLoop loop_{1};
  std::unique_ptr<LumivantaModule::HueLampSender> sender_;
};

}  // namespace admintest
