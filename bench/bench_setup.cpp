/*
 * Readies a process for a load run, builds the simulated units' addresses, configuration and store
 * channels, and turns a wrk run into figures. A run samples the process's CPU clock just before
 * and after wrk, then picks the results out of wrk's printed text with regular expressions. A
 * figure whose line is missing keeps its default of zero or empty text.
 */
#include "bench_setup.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <vector>

#include "core/preference_store.h"
#include "platform/daemonize.h"
#include "platform/process.h"
#include "support/lan.h"

namespace bench {
namespace {

struct CpuTimes {
  double user = 0;
  double system = 0;
};

// RUSAGE_SELF covers the threads of this process but not its children, so wrk's own CPU time stays
// out of the figures.
CpuTimes CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

}  // namespace

bool PrepareLoadRun() {
  if (!testsupport::HasLan()) {
    std::fprintf(stderr, "run inside tests/support/netns-run\n");
    return false;
  }
  platform::TuneAllocator();
  std::ofstream setting("/proc/sys/net/ipv4/tcp_tw_reuse");
  setting << "1\n";
  // The stream buffers the write, so a refusal by the kernel shows only after the flush. It is
  // reported but does not stop the run.
  setting.flush();
  if (!setting) std::fprintf(stderr, "cannot set net.ipv4.tcp_tw_reuse in this namespace\n");
  return true;
}

std::string SimUnitIp(int i) {
  return "10.77.0." + std::to_string(2 + i);
}

// The last pair is written in decimal digits: unit 0 ends in 10, unit 9 in 19. It stays two digits
// up to unit 89.
std::string SimUnitMac(int i) {
  return "00:00:00:00:10:" + std::to_string(10 + i);
}

bool AddSimUnitAddresses(int units) {
  for (int i = 8; i < units; ++i) {
    if (!testsupport::AddLanAddress(SimUnitIp(i))) return false;
  }
  return true;
}

nlohmann::json SimUnitsConfig(int units) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < units; ++i) {
    list.push_back({{"ip", SimUnitIp(i)}, {"port", 1000}, {"mac", SimUnitMac(i)}});
  }
  return {{"units", list}};
}

std::string UnitChannels() {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    xml += "<ch" + std::to_string(n) + " state=\"1\" value=\"200\" dimspeed=\"0\" color=\"w\" " +
           "watt=\"5\">Channel " + std::to_string(n) + "</ch" + std::to_string(n) + ">";
  }
  return xml;
}

BenchHome::BenchHome(const char* password)
    : home_("HOME", folder_.Path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
  // Runs after the members are built, so both environment variables are already set when the
  // preferences start.
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("pw", password);
}

WrkResult RunWrk(const std::string& url, const std::string& agent, const std::string& cookie,
                 int seconds) {
  const CpuTimes cpu_before = CpuSeconds();
  const platform::ProcessResult run = platform::RunProcess(
      {"wrk", "-t2", "-c8", "-d" + std::to_string(seconds) + "s", "--latency", "-H",
       "User-Agent: " + agent, "-H", "Cookie: lvn4=" + cookie, "-H", "Connection: close", url});
  const CpuTimes cpu_after = CpuSeconds();
  const double user = cpu_after.user - cpu_before.user;
  const double system = cpu_after.system - cpu_before.system;
  WrkResult result;
  std::smatch match;
  if (std::regex_search(run.output, match, std::regex(R"((\d+) requests in)"))) {
    result.requests = std::stol(match[1]);
  }
  if (std::regex_search(run.output, match, std::regex(R"(Requests/sec:\s+([\d.]+))"))) {
    result.per_second = std::stod(match[1]);
  }
  // Only the lines of the latency distribution: a percentage ends other lines too.
  if (std::regex_search(run.output, match, std::regex(R"(\n\s*50%\s+(\S+))"))) {
    result.p50 = match[1];
  }
  if (std::regex_search(run.output, match, std::regex(R"(\n\s*99%\s+(\S+))"))) {
    result.p99 = match[1];
  }
  if (result.requests > 0) {
    // Microseconds per request for each CPU second: 2 s over 100,000 requests is 2 * 10 = 20 us.
    const double per_request = 1e6 / static_cast<double>(result.requests);
    result.cpu_us = (user + system) * per_request;
    result.system_cpu_us = system * per_request;
  }
  if (!run.started || run.exit_status != 0) std::fprintf(stderr, "%s\n", run.output.c_str());
  return result;
}

double Milliseconds(const std::string& wrk_time) {
  std::smatch match;
  // The whole text must match, so an empty percentile gives 0. "1.50m" is minutes and gives 90000.
  if (!std::regex_match(wrk_time, match, std::regex(R"(([\d.]+)(us|ms|s|m))"))) return 0;
  const double value = std::stod(match[1]);
  const std::string unit = match[2];
  if (unit == "us") return value / 1000;
  if (unit == "ms") return value;
  return unit == "s" ? value * 1000 : value * 60000;
}

}  // namespace bench
