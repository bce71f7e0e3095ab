// What a hue bridge's answers cost the daemon in memory: a well-behaved bridge with 60 lamps side
// by side with hostile ones (an answer without end, 4 MB of nested arrays, nested arrays just
// under the size cap). Each lamp list is fetched and read as the bridge panel does, five times;
// the table shows the resident memory before, its peak meanwhile and after.
//
// The bridges run in a child process, so the figures are the daemon side's alone.
//
// Run inside the test namespace: tests/support/netns-run build/bench/bench_hostile_bridge
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "hue/bridge_rest.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "platform/module_lock.h"
#include "resident_memory.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace {

using bench::ResetPeak;
using bench::StatusMb;
using namespace std::chrono_literals;
using namespace LumivantaModule;

// The lamp list of the bridge at `ip` as the panel reads it: how many lamps, or why none.
std::string ReadLampList(platform::EventLoop& loop, const std::string& ip) {
  const xml::Document store =
      xml::Document::Parse(R"(<unit type="hue" ip=")" + ip + R"(" usr="abc1"/>)");
  std::promise<std::string> answer;
  {
    platform::ModuleLock lock;
    GetFromBridge(loop, store.Root(), "/lights", 5s,
                  [&answer](const std::string& text) { answer.set_value(text); });
  }
  const std::string text = answer.get_future().get();
  if (text.empty()) return "no answer";
  try {
    return std::to_string(ReadBridgeLamps(ReadHueJSON(text)).size()) + " lamps";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Runs the four bridges until `stop` reaches its end; one byte on `ready` once they listen.
void ServeBridges(const std::vector<std::string>& ips, int ready, int stop) {
  std::vector<testsupport::SimulatedHueLamp> lamps;
  for (int i = 1; i <= 60; ++i) {
    lamps.push_back({std::to_string(i), "Lamp " + std::to_string(i),
                     "00:17:88:01:00:" + std::to_string(10 + i) + ":00:00-0b"});
  }
  testsupport::SimulatedHueBridge good(ips[0], "001788fffe000001", lamps);
  good.AddUser("abc1");
  testsupport::ScriptedHueBridge endless(ips[1]);
  endless.SetEndlessAnswer("GET /api/abc1/lights");
  testsupport::ScriptedHueBridge nested(ips[2]);
  nested.SetAnswer("GET /api/abc1/lights", std::string(4 * 1024 * 1024, '['));
  testsupport::ScriptedHueBridge under_cap(ips[3]);
  const std::size_t depth = platform::kDefaultMaxAnswerSize / 2 - 1;
  under_cap.SetAnswer("GET /api/abc1/lights", std::string(depth, '[') + std::string(depth, ']'));
  const char byte = 'r';
  if (::write(ready, &byte, 1) != 1) return;
  char ignored;
  while (::read(stop, &ignored, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::HasLan()) {
    std::fprintf(stderr, "run it on the test LAN: tests/support/netns-run %s\n", argv[0]);
    return 2;
  }
  (void)argc;
  const std::vector<std::string> ips = testsupport::LanIps();
  // The bridges run in a child process, so that what they hold is not counted as the daemon's.
  int ready[2];
  int stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return 1;
  const pid_t bridges = ::fork();
  if (bridges < 0) return 1;
  if (bridges == 0) {
    ::close(stop[1]);
    ServeBridges(ips, ready[1], stop[0]);
    ::_exit(0);
  }
  ::close(stop[0]);
  char byte;
  if (::read(ready[0], &byte, 1) != 1) return 1;

  platform::EventLoop loop{1};
  loop.Start();
  const struct {
    const char* what;
    std::string ip;
  } cases[] = {
      {"well-behaved, 60 lamps", ips[0]},
      {"endless answer", ips[1]},
      {"4 MB of nested arrays", ips[2]},
      {"nested arrays under the cap", ips[3]},
  };
  std::printf("%-30s %-28s %10s %10s %10s %8s\n", "bridge", "read as", "before MB", "peak MB",
              "after MB", "grew MB");
  for (const auto& bridge : cases) {
    const double before = StatusMb("VmRSS:");
    ResetPeak();
    std::string outcome;
    for (int i = 0; i < 5; ++i) outcome = ReadLampList(loop, bridge.ip);
    const double peak = StatusMb("VmHWM:");
    const double after = StatusMb("VmRSS:");
    std::printf("%-30s %-28.28s %10.1f %10.1f %10.1f %8.1f\n", bridge.what, outcome.c_str(), before,
                peak, after, peak - before);
  }
  ::close(stop[1]);
  ::waitpid(bridges, nullptr, 0);
  return 0;
}
