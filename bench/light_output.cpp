// Applying a light setting of 50 units to simulated light units on the test LAN: the time from
// the call to the last frame the simulator records, and the frames per second sustained over
// repeated applications. Run it on the test LAN:
//   tests/support/netns-run build/bench/bench_light_output
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "platform/process.h"
#include "support/lan.h"
#include "support/temp_folder.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace {

constexpr int kUnits = 50;

// Each unit has an address of its own (a unit takes port 1001 of its address), beyond the
// LAN's usual ones: 10.77.0.10 and up, added to the LAN side for the run.
std::string Ip(int unit) {
  return "10.77.0." + std::to_string(10 + unit);
}

bool AddUnitAddresses() {
  for (int u = 0; u < kUnits; ++u) {
    std::vector<std::string> argv = testsupport::LanCommandPrefix();
    argv.insert(argv.end(), {"ip", "addr", "add", Ip(u) + "/24", "dev", "lv1"});
    if (platform::RunProcess(argv).exit_status != 0) return false;
  }
  return true;
}
int Port(int) {
  return 1000;
}
std::string Mac(int unit) {
  return "0.4.163.1.2." + std::to_string(unit);
}

std::string Store() {
  std::string registry, copies;
  for (int u = 0; u < kUnits; ++u) {
    std::string channels;
    for (int n = 1; n <= 12; ++n) {
      const std::string ch = "ch" + std::to_string(n);
      channels += "<" + ch + " state=\"1\" value=\"" + std::to_string(20 * n) +
                  "\" dimspeed=\"8\" color=\"w\">Channel</" + ch + ">";
    }
    const std::string unit = "<unit mac=\"" + Mac(u) + "\" ip=\"" + Ip(u) + "\" port=\"" +
                             std::to_string(Port(u)) + "\" type=\"LED5.2\">" + channels + "</unit>";
    registry += unit;
    copies += unit;
  }
  return "<LumivantaLight><myunits><units>" + registry +
         "</units></myunits><mysettings><setting id=\"L-1\"><units>" + copies +
         "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>";
}

struct Bench {
  Bench() {
    nlohmann::json units = nlohmann::json::array();
    for (int u = 0; u < kUnits; ++u) {
      units.push_back({{"ip", Ip(u)}, {"port", Port(u)}, {"mac", Mac(u)}});
    }
    sim = std::make_unique<testsupport::LightUnitSim>(nlohmann::json{{"units", units}});
    state.LumivantaLightXML = xml::Document::Parse(Store());
    state.LumivantaLightXMLFile = folder / LumivantaModule::kLightsFileName;
    state.Loop = &loop;
    state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
    loop.Start();
  }
  ~Bench() { loop.Stop(); }

  // Applies the setting `times` times and returns the seconds from the first call to the last
  // frame the simulator recorded.
  double Apply(int times) {
    sim->ClearRecords();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
      platform::ModuleLock lock;
      LumivantaModule::SetLightSetting("L-1", 0.5 + 0.01 * i);
    }
    const auto frames = sim->WaitForCount(
        [](const testsupport::SimRecord& r) { return r.received && r.socket == "cmd"; },
        static_cast<std::size_t>(kUnits * times), std::chrono::seconds(10));
    if (frames.size() != static_cast<std::size_t>(kUnits * times)) return -1;
    std::int64_t last = 0;
    for (const auto& frame : frames) last = std::max(last, frame.t_us);
    const std::int64_t start_us =
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    return static_cast<double>(last - start_us) / 1e6;
  }

  testsupport::TempFolder folder;
  platform::EventLoop loop{2};
  LumivantaModule::State state;
  LumivantaModule::ScopedModule installed{state};
  std::unique_ptr<testsupport::LightUnitSim> sim;
};

Bench* bench = nullptr;

void Run(benchmark::State& state, int times) {
  double frames = 0;
  for (auto _ : state) {
    const double seconds = bench->Apply(times);
    if (seconds < 0) {
      state.SkipWithError("the simulator did not record every frame");
      return;
    }
    state.SetIterationTime(seconds);
    frames += kUnits * times;
  }
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// One application: the time to the last of the 50 frames.
void BM_ApplySettingOf50Units(benchmark::State& state) {
  Run(state, 1);
}
// Twenty applications back to back: 1,000 frames.
void BM_SustainedFrames(benchmark::State& state) {
  Run(state, 20);
}

BENCHMARK(BM_ApplySettingOf50Units)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SustainedFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!testsupport::HasLan()) {
    std::cerr << "run it on the test LAN: tests/support/netns-run " << argv[0] << "\n";
    return 1;
  }
  if (!AddUnitAddresses()) {
    std::cerr << "cannot add the units' addresses to the LAN side\n";
    return 1;
  }
  Bench setup;
  bench = &setup;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench = nullptr;
  return 0;
}
