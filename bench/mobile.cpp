// The mobile pages under load: wrk over 8 connections against the menu page and against the
// light-settings switch URL of a setting with 10 simulated light units, on the test LAN. Reports
// requests per second, p50 and p99 latency, and the SetLights frames the units received against
// the number expected (one per unit per switch).
// Run inside the test namespace: tests/support/netns-run build/bench/bench_mobile [seconds]
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "mobile/login_level.h"
#include "mobile/router.h"
#include "mobile/unit_protocol_hooks.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "platform/process.h"
#include "support/lan.h"
#include "support/smtp_server.h"
#include "support/temp_folder.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace {

constexpr int kUnits = 10;
constexpr const char* kPassword = "bench password";
constexpr const char* kAgent = "wrk-bench";

std::string Channels() {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    xml += "<ch" + std::to_string(n) + " state=\"1\" value=\"200\" dimspeed=\"0\" color=\"w\" " +
           "watt=\"5\">Channel " + std::to_string(n) + "</ch" + std::to_string(n) + ">";
  }
  return xml;
}

std::string UnitXml(int i) {
  return "<unit mac=\"00:00:00:00:00:" + std::to_string(10 + i) + "\" ip=\"10.77.0." +
         std::to_string(2 + i) + "\" port=\"1000\" type=\"LED5.1\" name=\"Unit " +
         std::to_string(i) + "\" channels=\"12\">" + Channels() + "</unit>";
}

std::string LightsStore() {
  std::string units;
  for (int i = 0; i < kUnits; ++i) units += UnitXml(i);
  return "<LumivantaLight version=\"1\"><myunits><units>" + units +
         "</units></myunits><mysettings><setting id=\"L-1\" name=\"All\"><units>" + units +
         "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>";
}

nlohmann::json SimConfig() {
  nlohmann::json units = nlohmann::json::array();
  for (int i = 0; i < kUnits; ++i) {
    units.push_back({{"ip", "10.77.0." + std::to_string(2 + i)},
                     {"port", 1000},
                     {"mac", "00:00:00:00:00:" + std::to_string(10 + i)}});
  }
  return {{"units", units}};
}

struct WrkResult {
  long requests = 0;
  double per_second = 0;
  std::string p50, p99;
};

WrkResult RunWrk(const std::string& url, const std::string& cookie, int seconds) {
  const platform::ProcessResult run = platform::RunProcess(
      {"wrk", "-t2", "-c8", "-d" + std::to_string(seconds) + "s", "--latency", "-H",
       std::string("User-Agent: ") + kAgent, "-H", "Cookie: lvn4=" + cookie, url});
  WrkResult result;
  std::smatch match;
  if (std::regex_search(run.output, match, std::regex(R"((\d+) requests in)"))) {
    result.requests = std::stol(match[1]);
  }
  if (std::regex_search(run.output, match, std::regex(R"(Requests/sec:\s+([\d.]+))"))) {
    result.per_second = std::stod(match[1]);
  }
  if (std::regex_search(run.output, match, std::regex(R"(50%\s+(\S+))"))) result.p50 = match[1];
  if (std::regex_search(run.output, match, std::regex(R"(99%\s+(\S+))"))) result.p99 = match[1];
  if (!run.started || run.exit_status != 0) std::fprintf(stderr, "%s\n", run.output.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!testsupport::HasLan()) {
    std::fprintf(stderr, "run inside tests/support/netns-run\n");
    return 2;
  }
  testsupport::TempFolder home;
  testsupport::ScopedEnv home_env("HOME", home.Path().c_str());
  testsupport::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("pw", kPassword);

  // The LAN has eight peer addresses; the units past them get addresses of their own.
  for (int i = 8; i < kUnits; ++i) {
    std::vector<std::string> add = testsupport::LanCommandPrefix();
    add.insert(add.end(), {"ip", "addr", "add", "10.77.0." + std::to_string(2 + i) + "/24", "brd",
                           "10.77.0.255", "dev", "lv1"});
    if (platform::RunProcess(add).exit_status != 0) return 1;
  }
  testsupport::LightUnitSim sim(SimConfig());
  platform::EventLoop loop(4);
  LumivantaModule::State state;
  state.LumivantaLightXML = xml::Document::Parse(LightsStore());
  state.AlarmXML = xml::Document::Parse("<LumivantaAlarm><cams/><emails/></LumivantaAlarm>");
  LumivantaModule::ScopedModule installed(state);
  state.Loop = &loop;
  state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  loop.Start();
  mobile::MobileHooks hooks;
  mobile::WireUnitProtocol(hooks);
  mobile::MobileContext context(state, std::move(hooks));
  mobile::MobileRouter router(context);
  platform::ServerOptions options;
  options.port = testsupport::FreeLoopbackPort();
  platform::HttpServer server(options, std::ref(router), testsupport::SelfIp());
  if (!server.Listen()) return 1;

  const std::string base = "http://" + testsupport::SelfIp() + ":" + std::to_string(options.port);
  const std::string cookie =
      mobile::LoginToken(testsupport::SelfIp(), kPassword, kAgent, mobile::LoginSalt());
  const auto is_set_lights = [](const testsupport::SimRecord& r) {
    return r.received && r.socket == "cmd" && r.data.size() == units::kPacketSize &&
           static_cast<unsigned char>(r.data[1]) == units::UnitCommand::SetLights;
  };

  const WrkResult menu = RunWrk(base + "/Lumivanta", cookie, seconds);
  std::printf("menu page:     %9.0f req/s  p50 %-8s p99 %-8s (%ld requests)\n", menu.per_second,
              menu.p50.c_str(), menu.p99.c_str(), menu.requests);

  sim.ClearRecords();
  const WrkResult fire = RunWrk(base + "/moods?setting=L-1&dim=50", cookie, seconds);
  std::printf("switch URL:    %9.0f req/s  p50 %-8s p99 %-8s (%ld requests)\n", fire.per_second,
              fire.p50.c_str(), fire.p99.c_str(), fire.requests);
  server.Stop();
  // wrk counts only completed answers; a switch interrupted at the end may still have sent.
  const std::size_t expected = static_cast<std::size_t>(fire.requests) * kUnits;
  const auto frames =
      sim.WaitForCount(is_set_lights, expected + kUnits * 8, std::chrono::milliseconds(3000));
  std::printf("frames:        %zu received by %d units, %zu expected (%.2f%%)\n", frames.size(),
              kUnits, expected, expected ? 100.0 * frames.size() / expected : 0.0);
  loop.Stop();
  return 0;
}
