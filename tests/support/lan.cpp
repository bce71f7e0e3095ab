/*
 * Lets a test reach the second network namespace that holds its simulated peers. The environment
 * names that namespace and the addresses in use. Sockets are made there by a thread that switches
 * over, while programs are run there through an nsenter prefix, which the address helpers also
 * use.
 */
#include "support/lan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace testsupport {
namespace {

// A variable set to empty text counts as unset and gives the fallback.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

bool HasLan() {
  return !Env("LV_LAN_NETNS", "").empty();
}
std::string SelfIp() {
  return Env("LV_SELF_IP", "10.77.0.1");
}
std::string BroadcastIp() {
  return Env("LV_BCAST", "10.77.0.255");
}

std::vector<std::string> LanIps() {
  std::vector<std::string> ips;
  std::istringstream in(Env("LV_LAN_IPS", ""));
  for (std::string ip; in >> ip;) ips.push_back(ip);
  return ips;
}

// setns moves just the calling thread, so a short-lived worker makes the switch and the caller
// stays in its own namespace.
void InLan(const std::function<void()>& fn) {
  const std::string path = Env("LV_LAN_NETNS", "");
  if (path.empty()) throw std::runtime_error("no test LAN: run under tests/support/netns-run");
  // An exception leaving the worker would end the process, so it is carried across and rethrown
  // after the join.
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open " + path);
      const int rc = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (rc != 0) throw std::runtime_error("setns failed for " + path);
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  if (error) std::rethrow_exception(error);
}

std::vector<std::string> LanCommandPrefix() {
  return {"nsenter", "--net=" + Env("LV_LAN_NETNS", "")};
}

bool AddLanAddress(const std::string& ip) {
  std::vector<std::string> add = LanCommandPrefix();
  add.insert(add.end(), {"ip", "addr", "add", ip + "/24", "brd", BroadcastIp(), "dev", "lv1"});
  return platform::RunProcess(add).exit_status == 0;
}

std::vector<std::string> MoreLanAddresses(int count) {
  std::vector<std::string> show = LanCommandPrefix();
  show.insert(show.end(), {"ip", "-o", "-4", "addr", "show", "dev", "lv1"});
  const std::string present = platform::RunProcess(show).output;
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) {
    addresses.push_back("10.77.0." + std::to_string(100 + i));
    // The space and the slash around the address make the search match it whole.
    if (present.find(" " + addresses.back() + "/") == std::string::npos &&
        !AddLanAddress(addresses.back())) {
      return {};
    }
  }
  return addresses;
}

}  // namespace testsupport
