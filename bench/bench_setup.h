// What the load benchmarks set up alike: the simulated light units on the test LAN, a home of
// their own with the login password in its preferences, and wrk runs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_folder.h"

namespace bench {

// Refuses to go on outside tests/support/netns-run; readies the process as the daemon readies
// itself (allocator arenas) and lets one-request-per-connection clients reuse ports left in
// TIME_WAIT, in this namespace only. False when it must not run.
bool PrepareLoadRun();

// Simulated unit `i` answers on 10.77.0.(2 + i) with a MAC of its own.
std::string SimUnitIp(int i);
std::string SimUnitMac(int i);
// The LAN has eight peer addresses: gives the units past them addresses of their own. False
// when one cannot be added.
bool AddSimUnitAddresses(int units);
// The simulator's configuration for units 0 .. units-1.
nlohmann::json SimUnitsConfig(int units);
// The 12 lit channels of a unit's store entry.
std::string UnitChannels();

// A temporary home whose preferences hold `password` as the login password.
class BenchHome {
 public:
  explicit BenchHome(const char* password);
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv home_;
  testsupport::ScopedEnv config_;
};

struct WrkResult {
  long requests = 0;
  double per_second = 0;
  std::string p50, p99;
  double cpu_us = 0;         // this process's CPU per request
  double system_cpu_us = 0;  // the part of it spent in the kernel
};

// wrk over 8 connections for `seconds`, one request per connection (as browsers on the mobile
// pages do), logged in with `cookie` from user agent `agent`.
WrkResult RunWrk(const std::string& url, const std::string& agent, const std::string& cookie,
                 int seconds);

// A wrk time ("850.00us", "1.23ms", "1.02s") in milliseconds; 0 if it is none.
double Milliseconds(const std::string& wrk_time);

}  // namespace bench
