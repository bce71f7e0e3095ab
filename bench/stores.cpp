// Loading and saving a large lights store: 100 units, 1,000 light settings, 500 schedules and
// 50 scenarios. Reports the time of each and the process's peak memory after it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/record_id.h"
#include "core/unit_registry.h"
#include "platform/module_lock.h"

namespace {

namespace fs = std::filesystem;
using namespace LumivantaModule;

double PeakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

struct BenchFolder {
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "lv-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~BenchFolder() { fs::remove_all(path); }
  fs::path path;
};

// The store, saved to `folder`. Units come from the registry routine; settings, schedules and
// scenarios are written in the store's layout directly, since making each through its routine
// searches the whole store for a free id (fine for a person, slow for thousands of records).
void MakeLargeStore(const fs::path& folder) {
  platform::ModuleLock lock;  // the save lands when it is given up, at the end
  State state;
  state.LumivantaLightXML = BuildEmptyLumivantaLightXML();
  state.LumivantaLightXMLFile = folder / kLightsFileName;
  const xml::Document& lights = state.LumivantaLightXML;
  const std::string time = RecordTime(platform::LocalNow());
  for (int i = 0; i < 99; ++i) {
    AddLumivantaLightUnit(lights, "00:11:22:33:44:" + std::to_string(i), "10.77.0.2", "1001",
                          "LED5.2");
  }
  xml::Node bridge = lights.SelectFirst("//myunits/units").AppendElement("unit");
  bridge.SetAttribute("type", "hue");
  bridge.SetAttribute("state", "1");
  const std::vector<xml::Node> units = lights.Select("/LumivantaLight/myunits/units/unit");

  xml::Node mysettings = lights.SelectFirst("//mysettings");
  for (int i = 0; i < 1000; ++i) {
    xml::Node setting = mysettings.AppendElement("setting");
    setting.SetAttribute("id", "L-" + time + std::to_string(i + 1));
    setting.SetAttribute("effect", "0");
    setting.SetAttribute("name", "Setting " + std::to_string(i));
    setting.AppendElement("units");
    AddUnitToLightSetting(setting, units[i % 99]);
    AddUnitToLightSetting(setting, units[(i + 1) % 99]);
  }
  xml::Node myschedules = lights.SelectFirst("//myschedules");
  for (int i = 0; i < 500; ++i) {
    xml::Node schedule = myschedules.AppendElement("schedule");
    for (auto [name, value] :
         {std::pair<const char*, std::string>{"id", "Sch-" + time + std::to_string(i)},
          {"type", std::to_string(i % 10)},
          {"setting", "L-" + time + std::to_string(i + 1)},
          {"h", "7"},
          {"m", "30"},
          {"name", "Setting"},
          {"dim", "1"},
          {"sun", "0"},
          {"offset", "0"}}) {
      schedule.SetAttribute(name, value);
    }
  }
  xml::Node scenarios = lights.SelectFirst("//myscenarios");
  for (int i = 0; i < 50; ++i) {
    xml::Node scenario = scenarios.AppendElement("scenario");
    scenario.SetAttribute("id", "S-" + time + std::to_string(i));
    for (int e = 0; e < 10; ++e) {
      xml::Node event = scenario.AppendElement("event");
      event.SetAttribute("offset", std::to_string(e));
      event.SetAttribute("t_id", "L-" + time + std::to_string(e + 1));
      event.SetAttribute("dim", "250");
    }
  }
  lights.Root().SetAttribute("version", "1");
  SaveLumivantaLightXML(state);
}

// Made in a child process, so that the peak memory reported is that of loading and saving.
void MakeLargeStoreApart(const fs::path& folder) {
  const pid_t child = fork();
  if (child == 0) {
    MakeLargeStore(folder);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

void BM_LoadLightsStore(benchmark::State& bench) {
  BenchFolder folder;
  MakeLargeStoreApart(folder.path);
  for (auto _ : bench) {
    State state;
    platform::ModuleLock lock;
    if (LoadLumivantaLightStore(state, folder.path) != LightsLoad::Loaded) {
      bench.SkipWithError("store did not load");
    }
    benchmark::DoNotOptimize(state.LumivantaLightXML);
  }
  bench.counters["file_kB"] =
      static_cast<double>(fs::file_size(folder.path / kLightsFileName)) / 1024;
  bench.counters["peak_rss_kB"] = PeakMemoryKb();
}

void BM_SaveLightsStore(benchmark::State& bench) {
  BenchFolder folder;
  MakeLargeStoreApart(folder.path);
  State state;
  {
    platform::ModuleLock lock;
    LoadLumivantaLightStore(state, folder.path);
  }
  for (auto _ : bench) SaveLumivantaLightXML(state);
  bench.counters["peak_rss_kB"] = PeakMemoryKb();
}

BENCHMARK(BM_LoadLightsStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLightsStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
