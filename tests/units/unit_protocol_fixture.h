// A unit protocol on the daemon side of the test LAN, with its lights store in a scratch folder
// and simulated light units on the LAN side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/lan.h"
#include "support/temp_folder.h"
#include "units/unit_command_packet.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace unittest {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::SimRecord;
using units::UnitCommandPacket;

// The command codes as the protocol's code list gives them, written out here: expected frames
// must not share a mistake with the daemon's own constants.
namespace Code {
constexpr std::uint8_t SetLights = 0, StoreDefaultLights = 3, ConfigureUnit = 4,
                       ReadChannelLevels = 50, ReadUnitInfo = 51, ReadInputFunctions = 52,
                       ReadStoredLights = 53, ReadInputContactTypes = 55,
                       ReadInputEventBroadcast = 56;
constexpr std::uint8_t StoreInputLights(int input) {
  return static_cast<std::uint8_t>(10 + input);
}
constexpr std::uint8_t TakeoverLights(int input) {
  return static_cast<std::uint8_t>(20 + input);
}
}  // namespace Code

// A frame byte by byte: 254, the code, levels from byte 2 and speeds from byte 14 on, zeros
// elsewhere, then `b26`, `b27` and 255.
inline std::string Frame(int code, const std::vector<int>& levels = {},
                         const std::vector<int>& speeds = {}, int b26 = 11, int b27 = 12) {
  std::string bytes(29, '\0');
  bytes[0] = char(254);
  bytes[1] = char(code);
  for (std::size_t i = 0; i < levels.size(); ++i) bytes[2 + i] = char(levels[i]);
  for (std::size_t i = 0; i < speeds.size(); ++i) bytes[14 + i] = char(speeds[i]);
  bytes[26] = char(b26);
  bytes[27] = char(b27);
  bytes[28] = char(255);
  return bytes;
}

// The same frame as the daemon's packet, for handing to its handlers.
inline UnitCommandPacket Packet(int code, const std::vector<int>& levels = {},
                                const std::vector<int>& speeds = {}, int b26 = 11, int b27 = 12) {
  return *UnitCommandPacket::Parse(Frame(code, levels, speeds, b26, b27));
}

inline std::string Hex(const std::string& bytes) {
  return testsupport::SimHex(bytes);
}

// Twelve channel elements: `ch` gives "state,value,dimspeed,color" for the first ones; the rest
// are off dimmers.
inline std::string ChannelsXml(const std::vector<std::string>& ch, const std::string& extra = "") {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    std::string state = "0", value = "0", speed = "0", color = "w";
    if (n <= int(ch.size())) {
      std::stringstream fields(ch[n - 1]);
      std::getline(fields, state, ',');
      std::getline(fields, value, ',');
      std::getline(fields, speed, ',');
      std::getline(fields, color, ',');
    }
    xml += "<ch" + std::to_string(n) + " state=\"" + state + "\" value=\"" + value +
           "\" dimspeed=\"" + speed + "\" color=\"" + color + "\"" + extra + ">Channel " +
           std::to_string(n) + "</ch" + std::to_string(n) + ">";
  }
  return xml;
}

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class UnitProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    state.LumivantaLightXML = LumivantaModule::BuildEmptyLumivantaLightXML();
    state.LumivantaLightXMLFile = folder / LumivantaModule::kLightsFileName;
    state.Loop = &loop;
    state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
    state.MyDelayTimer = std::make_unique<units::delayTimer>(loop);
    loop.Start();
  }
  void TearDown() override {
    loop.Stop();
    LumivantaModule::SetHueCalls({});
  }

  // Runs `fn` holding the module lock, as every entry point does.
  template <class Fn>
  auto Locked(Fn fn) {
    platform::ModuleLock lock;
    return fn();
  }

  void UseStore(const std::string& text) {
    Locked([&] { state.LumivantaLightXML = xml::Document::Parse(text); });
  }
  xml::Node Select(const std::string& xpath) {
    return Locked([&] { return state.LumivantaLightXML.SelectFirst(xpath); });
  }
  std::string StoreText() {
    return Locked([&] { return state.LumivantaLightXML.ToString(); });
  }

  // Frames the simulated unit received on its command port.
  std::vector<SimRecord> CommandFrames(testsupport::LightUnitSim& sim, const std::string& unit,
                                       std::size_t count, std::chrono::milliseconds wait = 2s) {
    return sim.WaitForCount(
        [&](const SimRecord& r) { return r.received && r.socket == "cmd" && r.unit == unit; },
        count, wait);
  }

  testsupport::TempFolder folder;
  platform::EventLoop loop{2};
  LumivantaModule::State state;
  LumivantaModule::ScopedModule installed{state};
};

}  // namespace unittest
