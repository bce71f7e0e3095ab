// The three stores as the module start reads them: a file of any content is loaded, migrated
// and saved; what was saved loads again, and saving that gives the same file.
//
// Input: the first character picks the store ('l' lights, 'a' alarm, 'p' preferences); the rest
// is the file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/alarm_store.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loads `file` with `load` into a fresh module and saves with `save` when the load allows it;
// the saved file must load again, and from the second round on (a store made new migrates once
// at its next load) saving must give the same file. `load` says whether the store may be saved.
template <class Load, class Save>
void RoundTrip(const fs::path& file, std::string_view text, Load load, Save save) {
  Write(file, text);
  std::string saved[3];
  for (int round = 0; round < 3; ++round) {
    LumivantaModule::State state;
    const bool loaded = load(state);
    if (round == 0 && !loaded) return;
    fuzzsupport::Require(loaded, "saved store loads again");
    save(state);
    saved[round] = Read(file);
  }
  fuzzsupport::Require(saved[2] == saved[1], "saved store is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace LumivantaModule;
  const fs::path folder = fuzzsupport::ScratchHome() / "stores";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::string_view text = input.substr(1);
  fs::remove_all(folder);
  fs::create_directories(folder);
  platform::ModuleLock lock;
  const platform::ScopedWallClock start(
      [] { return platform::LocalDateTime{2024, 3, 7, 18, 5, 9, 5, 67, 1.0}; });
  switch (input.front()) {
    case 'l':
      RoundTrip(
          folder / kLightsFileName, text,
          [&](State& state) {
            return LoadLumivantaLightStore(state, folder) != LightsLoad::NoRootElement &&
                   !state.LumivantaLightXMLSaveBlocked;
          },
          [](State& state) { SaveLumivantaLightXML(state); });
      break;
    case 'a':
      RoundTrip(
          folder / kAlarmFileName, text,
          [&](State& state) {
            const AlarmLoad load = LoadLumivantaAlarmStore(state, folder, folder / "movies");
            return (load == AlarmLoad::Loaded || load == AlarmLoad::Created) &&
                   !state.AlarmXMLSaveBlocked;
          },
          [](State& state) { SaveAlarmXML(state); });
      break;
    case 'p': {
      const fs::path file = fuzzsupport::ScratchHome() / ".config" / "LumivantaDaemonPrefs" /
                            KTRModule::kPrefsFileName;
      fs::create_directories(file.parent_path());
      Write(file, text);
      KTRModule::InnitiatePrefs();
      KTRModule::SetPrefsValue("fuzz", "1");
      KTRModule::InnitiatePrefs();
      if (KTRModule::GetPrefsValue("fuzz") != "1") break;  // a file that does not parse stays
      const std::string saved = Read(file);
      KTRModule::SetPrefsValue("fuzz", "1");
      fuzzsupport::Require(Read(file) == saved, "saved preferences are stable");
      break;
    }
    default:
      break;
  }
  return 0;
}
