// The daemon's first start finds the light units of the LAN and keeps them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/xml_document.h"
#include "e2e/daemon_process.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

nlohmann::json Unit(const std::string& ip, const std::string& mac, int port, int channels,
                    const std::string& type) {
  return {{"ip", ip}, {"mac", mac}, {"port", port}, {"channels", channels}, {"type", type}};
}

TEST(UnitDiscoveryEndToEnd, FirstStartRegistersEveryUnitWithChannelsAndPresetsAndSavesTheStore) {
  testsupport::TempFolder home;
  nlohmann::json config;
  config["units"] = {Unit("10.77.0.2", "00:11:22:33:44:01", 1000, 12, "LED5.1"),
                     Unit("10.77.0.3", "00:11:22:33:44:02", 1002, 6, "LED4.2"),
                     Unit("10.77.0.4", "00:11:22:33:44:03", 3000, 3, "DIM2.1")};
  testsupport::LightUnitSim sim(config);
  const fs::path lights = home.Path() / ".config/LumivantaDaemonPrefs/Lumivanta_lights.xml";

  DaemonProcess daemon(home.Path(), {"--port=" + std::to_string(kPort),
                                     "--secureport=" + std::to_string(kSecurePort)});
  ASSERT_GT(daemon.Pid(), 0);
  // The window broadcasts on its second tick and saves on its fifth.
  for (int i = 0; i < 150 && !fs::exists(lights); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(lights));
  // The scan's last requests: every unit is asked for its levels after its info.
  const auto asked_levels = sim.WaitForCount(
      [](const testsupport::SimRecord& r) {
        return r.received && r.socket == "cmd" && r.data.size() == 29 &&
               static_cast<unsigned char>(r.data[1]) == 50;
      },
      3, 10s);
  EXPECT_EQ(asked_levels.size(), 3u);
  sim.Sync();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(10s), 0);

  const xml::Document store = xml::Document::Parse(platform::ReadFile(lights));
  const auto units = store.Select("/LumivantaLight/myunits/units/unit");
  ASSERT_EQ(units.size(), 3u);
  const struct {
    const char* mac;
    const char* ip;
    const char* port;
    const char* type;
  } expected[] = {{"00:11:22:33:44:01", "10.77.0.2", "1000", "LED5.1"},
                  {"00:11:22:33:44:02", "10.77.0.3", "1002", "LED4.2"},
                  {"00:11:22:33:44:03", "10.77.0.4", "3000", "DIM2.1"}};
  for (const auto& want : expected) {
    const xml::Node unit =
        store.SelectFirst("/LumivantaLight/myunits/units/unit[@mac=$mac]", {{"mac", want.mac}});
    ASSERT_TRUE(unit) << want.mac;
    EXPECT_EQ(unit.Attribute("ip"), want.ip);
    EXPECT_EQ(unit.Attribute("port"), want.port);
    EXPECT_EQ(unit.Attribute("type"), want.type);
    EXPECT_EQ(unit.ElementCount("ch1"), 1u) << want.mac;
    // Units with wall inputs get their six input presets; the plain LED driver has none.
    EXPECT_EQ(unit.ElementCount("btn6"), std::string(want.type) == "LED5.1" ? 0u : 1u) << want.mac;
  }
  // Every unit was asked for its info during the scan.
  for (const char* index : {"0", "1", "2"}) {
    bool asked_info = false;
    for (const auto& record : sim.Received(index, "cmd")) {
      if (record.data.size() == 29 && static_cast<unsigned char>(record.data[1]) == 51) {
        asked_info = true;
      }
    }
    EXPECT_TRUE(asked_info) << "unit " << index;
  }
}

}  // namespace
}  // namespace e2e
