// Datagrams from three senders into the unit socket's receiver (reassembly, frame checks, the
// reply handlers and the requests they chain) and into the status forwarder, with the lights
// store of a daemon that knows two of the senders. Every level frame's status report must be
// JSON. Replies the handlers send go to the loopback senders, nowhere else.
//
// Input: datagrams separated by "\n~~\n"; the first character of each picks the socket and the
// sender ('a' to 'c': the unit socket from sender 0 to 2; 'A' to 'C': the status forwarder).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/unit_registry.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "units/unit_command_packet.h"
#include "units/unit_sockets.h"
#include "units/unit_status_report.h"

namespace {

constexpr const char* kSenders[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

struct Daemon {
  platform::EventLoop loop{1};
  LumivantaModule::State state;
  LumivantaModule::ScopedModule installed{state};

  Daemon() {
    state.Loop = &loop;
    state.LumivantaLightXMLFile = fuzzsupport::ScratchHome() / LumivantaModule::kLightsFileName;
    state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
    state.MyReporterSock1 = std::make_unique<units::ReporterSock1>(loop);
    loop.Start();
  }

  // A store holding a unit at the first two senders, its channels with power ratings.
  void Reset(char mode) {
    state.LumivantaLightXML = LumivantaModule::BuildEmptyLumivantaLightXML();
    LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "00:04:a3:01", kSenders[0],
                                           "1000", "LED5.2");
    LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "00:04:a3:02", kSenders[1],
                                           "1000", "DIM3.1");
    int n = 0;
    for (const xml::Node& channel : state.LumivantaLightXML.Select("//unit/*")) {
      channel.SetAttribute("watt", n % 3 == 0 ? "40.5" : (n % 3 == 1 ? "1e300" : "-7"));
      channel.SetAttribute("color", n % 4 == 0 ? "NC" : "w");
      ++n;
    }
    state.UDPSock1Mode = mode == '2' ? 2 : (mode == 's' ? 20 : 0);
    state.MyUDPSock1->UDPbuffer.clear();
    state.MyUDPSock1->StatusAddress = kSenders[0];
    state.MyUDPSock1->StatusPort = 1000;
    state.UDPResult = mode == 's' ? kSenders[0] : "x" + std::string(kSenders[0]);
    state.StatusUnitType = "LED5.2";
    state.MyReporterSock1->ReporterSock1Buffer.clear();
    state.ReportData.reset();
  }
};

void CheckReport(const LumivantaModule::State& state, const std::string& address,
                 std::string_view data) {
  const auto frame = units::UnitCommandPacket::Parse(data);
  const xml::Node unit = state.LumivantaLightXML.SelectFirst("//unit");
  if (!frame || !unit) return;
  std::string report;
  try {
    report = LumivantaReporter::UnitStatusReport(unit, address, *frame, platform::LocalNow());
  } catch (const std::invalid_argument&) {
    return;  // a unit element the report cannot describe
  }
  fuzzsupport::Require(nlohmann::json::accept(report), "status report is JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Daemon* daemon = new Daemon;  // lives for the whole run, as the daemon's own does
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::ModuleLock lock;
  daemon->Reset(input.empty() ? '0' : input.front());
  for (const std::string& message : fuzzsupport::Pieces(input, "\n~~\n")) {
    if (message.empty()) continue;
    const char pick = message.front();
    const bool reporter = pick >= 'A' && pick <= 'C';
    if (!reporter && (pick < 'a' || pick > 'c')) continue;
    const std::string address = kSenders[pick - (reporter ? 'A' : 'a')];
    const platform::Datagram datagram{address, reporter ? 1001 : 1000, message.substr(1)};
    try {
      if (reporter) {
        daemon->state.MyReporterSock1->Event_DataAvailable(datagram);
      } else {
        daemon->state.MyUDPSock1->Event_DataAvailable(datagram);
      }
    } catch (const std::exception&) {
      // The socket swallows a handler's error, as its contract says.
    }
    CheckReport(daemon->state, address, datagram.data);
  }
  return 0;
}
