// The mobile pages under load: wrk over 8 connections (one request per connection) against the
// menu page and the light-settings switch URL of a setting with 10 simulated light units, on the
// test LAN, once with a small lights store and once with a large one (100 units, 1,000 settings,
// 50 zones). Reports requests per second, p50 and p99 latency, the CPU the server side spent per
// request, the SetLights frames the units received against the number expected (and those the
// server sent, and the units' sockets dropped), the time from a request to the last frame it
// caused (as the units read it, and as it reached their sockets; from a fresh HTTP client's start,
// and from the request's write on a socket connected beforehand), the menu page while one light
// setting after another is changed and the large store saved, in windows alternating with windows
// without saves (how long each save holds the module lock, and whether the file is libxml2's save
// of the tree), the resident memory after the load, after rounds of load and once idle, and the
// switch's unit lookup through the index beside the plain XPath lookup, so that a regression of
// either shows. Run inside the test namespace: tests/support/netns-run build/bench/bench_mobile
// [seconds] [menu|switch|saving] ("menu": only the menu page; "switch": only the small store's
// switch URL and its request to last frame; "saving": only the large store's menu page while
// saving; for profiling and side-by-side runs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "mobile/login_level.h"
#include "mobile/router.h"
#include "mobile/unit_protocol_hooks.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/http_server/http_server.h"
#include "platform/idle_memory.h"
#include "platform/module_lock.h"
#include "platform/ordered_write.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "resident_memory.h"
#include "support/lan.h"
#include "support/smtp_server.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace {

using bench::ResidentMb;
using bench::RunWrk;
using bench::WrkResult;
using Clock = std::chrono::steady_clock;

constexpr int kSimUnits = 10;
constexpr std::chrono::seconds kIdlePeriod{1};
constexpr const char* kPassword = "bench password";
constexpr const char* kAgent = "wrk-bench";

// Units 0..9 answer on the LAN; the others have addresses nobody holds.
std::string UnitXml(int i) {
  const std::string ip = i < kSimUnits ? bench::SimUnitIp(i) : "10.77.1." + std::to_string(i % 250);
  return "<unit mac=\"00:00:00:00:" + std::to_string(10 + i / 100) + ":" +
         std::to_string(10 + i % 100) + "\" ip=\"" + ip +
         "\" port=\"1000\" type=\"LED5.1\" name=\"Unit " + std::to_string(i) +
         "\" channels=\"12\">" + bench::UnitChannels() + "</unit>";
}

struct StoreShape {
  const char* name;
  int units;
  int settings;
  int zones;
};

constexpr StoreShape kSmall{"small store", kSimUnits, 1, 0};
constexpr StoreShape kLarge{"large store", 100, 1000, 50};

// Setting L-1 holds the simulated units; every other setting two units of the registry and a
// link to one zone.
std::string LightsStore(const StoreShape& shape) {
  std::string units;
  for (int i = 0; i < shape.units; ++i) units += UnitXml(i);
  std::string sim_units;
  for (int i = 0; i < kSimUnits; ++i) sim_units += UnitXml(i);
  std::string settings = "<setting id=\"L-1\" name=\"All\"><units>" + sim_units + "</units>";
  if (shape.zones > 0) settings += "<zones><zone zid=\"Z-0\"/></zones>";
  settings += "</setting>";
  for (int s = 2; s <= shape.settings; ++s) {
    settings += "<setting id=\"L-" + std::to_string(s) + "\" name=\"Setting " + std::to_string(s) +
                "\" effect=\"0\"><units>" + UnitXml(s % shape.units) +
                UnitXml((s + 1) % shape.units) + "</units><zones><zone zid=\"Z-" +
                std::to_string(s % shape.zones) + "\"/></zones></setting>";
  }
  std::string zones;
  for (int z = 0; z < shape.zones; ++z) {
    zones += "<zone id=\"Z-" + std::to_string(z) + "\" name=\"Zone " + std::to_string(z) + "\"/>";
  }
  return "<LumivantaLight version=\"1\"><myunits><units>" + units +
         "</units></myunits><mysettings>" + settings + "</mysettings><myschedules/><myzones>" +
         zones + "</myzones><myscenarios/></LumivantaLight>";
}

void Print(const char* what, const WrkResult& r) {
  std::printf(
      "%-34s %8.0f req/s  p50 %-8s p99 %-8s cpu %6.0f us/req (%.0f in the kernel; %ld requests)\n",
      what, r.per_second, r.p50.c_str(), r.p99.c_str(), r.cpu_us, r.system_cpu_us, r.requests);
}

bool IsSetLights(const testsupport::SimRecord& r) {
  return r.received && r.socket == "cmd" && r.data.size() == units::kPacketSize &&
         static_cast<unsigned char>(r.data[1]) == units::UnitCommand::SetLights;
}

// A UDP counter of /proc/net/snmp, here or (`lan`) in the LAN's namespace where the units live.
long UdpCounter(const std::string& name, bool lan) {
  std::vector<std::string> cat = lan ? testsupport::LanCommandPrefix() : std::vector<std::string>{};
  cat.insert(cat.end(), {"cat", "/proc/net/snmp"});
  const std::string snmp = platform::RunProcess(cat).output;
  // Two "Udp:" lines: the names, then the values in the same order.
  const std::size_t names = snmp.find("\nUdp:");
  if (names == std::string::npos) return -1;
  const std::size_t values = snmp.find("\nUdp:", names + 1);
  std::istringstream name_line(snmp.substr(names + 5, values - names - 5));
  std::istringstream value_line(snmp.substr(values + 5, snmp.find('\n', values + 1) - values - 5));
  std::string field;
  long value = -1;
  while (name_line >> field && value_line >> value) {
    if (field == name) return value;
  }
  return -1;
}

// The SetLights frames the units received since the sim was asked to count them, waiting up to 3 s
// for `expected` of them; then the sim keeps records again. Counted, not kept: hundreds of
// thousands of records, even freed, would stay in the allocator's pools and count in the resident
// memory reported for the server.
std::size_t FramesReceived(testsupport::LightUnitSim& sim, std::size_t expected) {
  const std::size_t received = sim.WaitForCounted(expected, std::chrono::milliseconds(3000));
  sim.CountInstead(nullptr);
  return received;
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// One request on a socket connected beforehand, read to the end of the answer: when the request's
// bytes were handed to the kernel, and how long connecting took before that; nullopt when it
// failed. The server takes a connection in only once its first bytes are in (deferred accept),
// so none of its own work for the request happens before the write.
struct ConnectedExchange {
  std::int64_t written_us = 0;
  std::int64_t connect_us = 0;
};
std::optional<ConnectedExchange> FetchOnConnectedSocket(const sockaddr_in& server,
                                                        const std::string& request) {
  const platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return std::nullopt;
  ConnectedExchange exchange;
  const std::int64_t connecting = NowUs();
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return std::nullopt;
  }
  exchange.written_us = NowUs();
  exchange.connect_us = exchange.written_us - connecting;
  if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string answer;
  std::array<char, 16 * 1024> chunk;
  for (ssize_t got; (got = ::recv(socket.Get(), chunk.data(), chunk.size(), 0)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    answer.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (!answer.starts_with("HTTP/1.1 200 ")) return std::nullopt;
  return exchange;
}

// Gives every thread of process `pid` the scheduling `policy` (SCHED_OTHER or SCHED_BATCH); false
// when one refused.
bool SetProcessPolicy(pid_t pid, int policy) {
  bool all = true;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const sched_param none{};
    all &= ::sched_setscheduler(std::stoi(task.path().filename()), policy, &none) == 0;
  }
  return all && !ec;
}

// p50 and p99 of `values`, in ms.
std::pair<double, double> Percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * (values.size() - 1))];
  };
  return {at(0.5), at(0.99)};
}

constexpr int kSwitches = 200;

// For each switch started at `starts[i]` that `counted(i)`, the time to its last frame in ms, as
// the units read it and as it reached their sockets; switches without all frames left out.
struct LastFrames {
  std::vector<double> read, arrived;
};
LastFrames LastFramesAfter(const std::vector<testsupport::SimRecord>& frames,
                           const std::vector<std::int64_t>& starts,
                           const std::function<bool(std::size_t)>& counted) {
  LastFrames times;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (!counted(i)) continue;
    const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : INT64_MAX;
    std::int64_t last_read = 0, last_arrived = 0;
    int count = 0;
    for (const auto& frame : frames) {
      if (frame.t_us < starts[i] || frame.t_us >= end) continue;
      last_read = std::max(last_read, frame.t_us);
      last_arrived = std::max(last_arrived, frame.ReachedUs());
      ++count;
    }
    if (count != kSimUnits) continue;
    times.read.push_back(static_cast<double>(last_read - starts[i]) / 1000);
    times.arrived.push_back(static_cast<double>(last_arrived - starts[i]) / 1000);
  }
  return times;
}

void PrintLastFrames(const char* what, const LastFrames& times, int switches) {
  if (times.read.empty()) return;
  const auto [read50, read99] = Percentiles(times.read);
  const auto [arrived50, arrived99] = Percentiles(times.arrived);
  std::printf("%-34s p50 %.2f ms  p99 %.2f ms  (%zu of %d switches with all %d frames)\n", what,
              read50, read99, times.read.size(), switches, kSimUnits);
  std::printf("%-34s p50 %.2f ms  p99 %.2f ms\n", "    ... reaching the unit's socket", arrived50,
              arrived99);
}

// One switch at a time, 2 ms apart: the time from a request to the last frame it caused, as the
// units read it and as it reached their sockets (the simulator plays every unit on one thread, so
// the last unit reads its frame after the others are handled).
// - With a fresh HTTP client per request, timed from before it starts: its set-up and connecting
//   are included.
// - On sockets connected beforehand, timed from the request's write, where the server's work
//   starts. Every other switch has the simulated units scheduled as batch work: a unit woken by
//   a frame then waits for a free processor instead of taking the one the server is sending on, as
//   a separate device would not take it. Both halves are printed; they run interleaved so that
//   the machine's load falls on both alike.
void RequestToLastFrame(testsupport::LightUnitSim& sim, const std::string& host, int port,
                        const std::string& target, const std::string& cookie) {
  sim.ClearRecords();
  std::vector<std::int64_t> starts;
  platform::HttpRequest request;
  request.url = "http://" + host + ":" + std::to_string(port) + target;
  request.headers = {{"User-Agent", kAgent}, {"Cookie", "lvn4=" + cookie}};
  for (int i = 0; i < kSwitches; ++i) {
    starts.push_back(NowUs());
    if (!platform::HttpFetch(request).ok) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the frames land
  }
  const auto all = [](std::size_t) { return true; };
  PrintLastFrames("  request to last frame",
                  LastFramesAfter(sim.WaitForCount(IsSetLights, starts.size() * kSimUnits,
                                                   std::chrono::seconds(3)),
                                  starts, all),
                  kSwitches);
  sim.ClearRecords();

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1) return;
  const std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                           std::to_string(port) + "\r\nUser-Agent: " + kAgent +
                           "\r\nAccept: */*\r\nCookie: lvn4=" + cookie + "\r\n\r\n";
  const auto batch = [](std::size_t i) { return i % 2 == 1; };
  starts.clear();
  std::vector<double> connecting;
  bool policy_set = true;
  for (std::size_t i = 0; i < 2 * kSwitches; ++i) {
    policy_set &= SetProcessPolicy(sim.ProcessId(), batch(i) ? SCHED_BATCH : SCHED_OTHER);
    const auto exchange = FetchOnConnectedSocket(server, text);
    if (!exchange) break;
    starts.push_back(exchange->written_us);
    connecting.push_back(static_cast<double>(exchange->connect_us) / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  policy_set &= SetProcessPolicy(sim.ProcessId(), SCHED_OTHER);
  const auto frames =
      sim.WaitForCount(IsSetLights, starts.size() * kSimUnits, std::chrono::seconds(3));
  sim.ClearRecords();
  if (starts.empty()) return;
  PrintLastFrames("  written request to last frame",
                  LastFramesAfter(frames, starts, [&](std::size_t i) { return !batch(i); }),
                  kSwitches);
  if (policy_set) {
    PrintLastFrames("    units as batch work", LastFramesAfter(frames, starts, batch), kSwitches);
  } else {
    std::printf("    (the units' scheduling could not be set)\n");
  }
  const auto [connect50, connect99] = Percentiles(connecting);
  std::printf("%-34s p50 %.2f ms  p99 %.2f ms (before the write, not in the lines above)\n",
              "    connecting", connect50, connect99);
}

// The switch's unit lookup, through the index and as a plain XPath query over the whole store.
void LookupSideBySide(const xml::Document& lights) {
  constexpr int kRounds = 200;
  const std::string id = "L-" + std::to_string(lights.Elements("//mysettings/setting").size());
  std::size_t found = 0;
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) found += LumivantaModule::UnitsOfSetting(lights, id).size();
  const double indexed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    found += lights.Select("//setting[@id=$id]/units/unit", {{"id", id}}).size();
  }
  const double plain = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("%-34s index %.1f us, XPath %.1f us per lookup (%zu units found)\n",
              "  units of the last setting", indexed / kRounds, plain / kRounds, found);
}

// The menu page while another thread saves the store every 50 ms, as an admin editing would:
// each save follows a change of one light setting, a different one each time. Windows without
// saves and with them alternate (ABBA, so that a drift of the machine falls on both alike), and
// the median of each side's p99 is compared: a single pair moves with the machine's tail noise.
void MenuWhileSaving(LumivantaModule::State& state, const std::string& url,
                     const std::string& cookie, int seconds) {
  constexpr int kPairs = 10;
  const int window = std::max(1, seconds / 5);
  std::atomic<bool> saving{false};
  std::atomic<bool> stop{false};
  std::vector<double> held_ms;
  // Found once, as an admin's view holds its setting: a document-wide query under the lock at
  // each edit would stall the menu page for the bench's own sake.
  std::vector<xml::Node> settings;
  {
    platform::ModuleLock lock;
    settings = state.LumivantaLightXML.Elements("//mysettings/setting");
  }
  std::thread saver([&] {
    for (int edit = 0; !stop; ++edit) {
      if (saving) {
        platform::ModuleLock lock;
        const auto start = Clock::now();
        settings[edit % settings.size()].SetAttribute("name", "Edited " + std::to_string(edit));
        LumivantaModule::SaveLumivantaLightXML(state);
        held_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<double> quiet_p99, saving_p99;
  std::string quiet_list, saving_list;
  for (int run = 0; run < 2 * kPairs; ++run) {
    const bool with_saves = (run % 4 == 1) || (run % 4 == 2);
    saving = with_saves;
    const WrkResult r = RunWrk(url, kAgent, cookie, window);
    saving = false;
    platform::WaitForOrderedWrites();
    (with_saves ? saving_p99 : quiet_p99).push_back(bench::Milliseconds(r.p99));
    (with_saves ? saving_list : quiet_list) += " " + r.p99;
  }
  stop = true;
  saver.join();
  const double quiet = Percentiles(quiet_p99).first;
  const double with_saves = Percentiles(saving_p99).first;
  std::printf("%-34s p99 median %.2f ms (%d s windows:%s)\n", "  menu page, no saves", quiet,
              window, quiet_list.c_str());
  std::printf("%-34s p99 median %.2f ms (%d s windows:%s), %.2fx\n", "  menu page while saving",
              with_saves, window, saving_list.c_str(), quiet > 0 ? with_saves / quiet : 0.0);
  std::string library_text;
  {
    platform::ModuleLock lock;
    library_text = state.LumivantaLightXML.LibraryText();
  }
  std::printf("%-34s %s\n", "  saved file as libxml2 writes it",
              platform::ReadFile(state.LumivantaLightXMLFile) == library_text ? "yes" : "NO");
  std::sort(held_ms.begin(), held_ms.end());
  if (!held_ms.empty()) {
    std::printf("%-34s median %.2f ms, max %.2f ms (%zu saves)\n",
                "  module lock held per edit+save", held_ms[held_ms.size() / 2], held_ms.back(),
                held_ms.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string_view only = argc > 2 ? argv[2] : "";
  const bool menu_only = only == "menu";
  const bool switch_only = only == "switch";
  const bool saving_only = only == "saving";
  if (!bench::PrepareLoadRun()) return 2;
  const bench::BenchHome home(kPassword);
  if (!bench::AddSimUnitAddresses(kSimUnits)) return 1;
  testsupport::LightUnitSim sim(bench::SimUnitsConfig(kSimUnits));
  platform::EventLoop loop(4);
  LumivantaModule::State state;
  state.AlarmXML = xml::Document::Parse("<LumivantaAlarm><cams/><emails/></LumivantaAlarm>");
  state.LumivantaLightXMLFile = home.Path() / LumivantaModule::kLightsFileName;
  LumivantaModule::ScopedModule installed(state);
  state.Loop = &loop;
  state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  // As the daemon has it, with a period of a second instead of half a minute.
  const platform::IdleMemoryRelease idle_memory(loop, kIdlePeriod);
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
  platform::HttpServerRequest login;
  login.remote_address = testsupport::SelfIp();
  login.headers["User-Agent"] = kAgent;
  const std::string cookie = mobile::OpenLogin(context, login, mobile::PasswordLevel(kPassword));
  const std::string menu_url = base + "/Lumivanta";
  const std::string switch_target = "/moods?setting=L-1&dim=50";
  const std::string switch_url = base + switch_target;

  for (const StoreShape& shape : {kSmall, kLarge}) {
    if (saving_only && shape.settings != kLarge.settings) continue;
    // Loaded from its file, as the daemon starts with it.
    std::size_t store_size = 0;
    {
      const std::string text = LightsStore(shape);
      store_size = text.size();
      platform::WriteFileAtomic(state.LumivantaLightXMLFile, text);
      platform::ModuleLock lock;
      if (!LumivantaModule::LoadLumivantaLightXMLFile(state)) return 1;
    }
    std::printf("%s: %d units, %d settings, %d zones, %zu kB, resident %.0f MB\n", shape.name,
                shape.units, shape.settings, shape.zones, store_size / 1024, ResidentMb());
    std::this_thread::sleep_for(3 * kIdlePeriod);
    std::printf("%-34s %.0f MB once idle; %s\n", "  resident", ResidentMb(),
                bench::HeapComposition().c_str());
    if (saving_only) {
      MenuWhileSaving(state, menu_url, cookie, seconds);
      break;
    }
    if (!switch_only) Print("  menu page", RunWrk(menu_url, kAgent, cookie, seconds));
    if (menu_only) break;
    sim.ClearRecords();
    sim.CountInstead(IsSetLights);
    const long sent_before = UdpCounter("OutDatagrams", false);
    const long dropped_before = UdpCounter("RcvbufErrors", true);
    const WrkResult fire = RunWrk(switch_url, kAgent, cookie, seconds);
    Print("  switch URL", fire);
    // wrk counts only completed answers; a switch interrupted at the end may still have sent.
    const std::size_t expected = static_cast<std::size_t>(fire.requests) * kSimUnits;
    const std::size_t frames = FramesReceived(sim, expected + kSimUnits * 8);
    std::printf("%-34s %zu received by %d units, %zu expected (%.2f%%)\n", "  frames", frames,
                kSimUnits, expected, expected ? 100.0 * frames / expected : 0.0);
    // Nothing else sends UDP from here meanwhile; a unit busy on a shared machine drops what
    // overflows its socket's buffer, which is no fault of the server's.
    std::printf("%-34s %ld sent by the server, %ld dropped by the units' full receive buffers\n",
                "", UdpCounter("OutDatagrams", false) - sent_before,
                UdpCounter("RcvbufErrors", true) - dropped_before);
    RequestToLastFrame(sim, testsupport::SelfIp(), options.port, switch_target, cookie);
    if (switch_only) break;
    LookupSideBySide(state.LumivantaLightXML);
    if (shape.settings != kLarge.settings) continue;
    MenuWhileSaving(state, menu_url, cookie, seconds);
    // What the units receive is the test's record, not the server's memory.
    sim.CountInstead(IsSetLights);
    for (int round = 1; round <= 5; ++round) {
      RunWrk(round % 2 ? switch_url : menu_url, kAgent, cookie, std::max(1, seconds / 2));
    }
    sim.CountInstead(nullptr);
    std::printf("%-34s %.0f MB after 5 more rounds of load; %s\n", "  resident", ResidentMb(),
                bench::HeapComposition().c_str());
    std::this_thread::sleep_for(3 * kIdlePeriod);
    std::printf("%-34s %.0f MB once idle; %s\n", "  resident", ResidentMb(),
                bench::HeapComposition().c_str());
  }
  server.Stop();
  loop.Stop();
  return 0;
}
