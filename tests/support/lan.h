// The test LAN made by tests/support/netns-run: this process lives on 10.77.0.1, simulated peers
// live in a second network namespace holding 10.77.0.2 and up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// True when the process runs inside netns-run (the LAN exists).
bool HasLan();
// The daemon side's address and broadcast address ("10.77.0.1", "10.77.0.255").
std::string SelfIp();
std::string BroadcastIp();
// The peer addresses on the LAN side, "10.77.0.2" first.
std::vector<std::string> LanIps();

// Runs `fn` on a thread that has joined the LAN's network namespace, and waits for it. Sockets
// made inside `fn` belong to the LAN and stay there after it returns, so a test can create its
// peers' sockets here and use them from any thread.
void InLan(const std::function<void()>& fn);

// Argument vector prefix that runs a program on the LAN side: {"nsenter", "--net=<path>"}.
std::vector<std::string> LanCommandPrefix();

// Gives the LAN side one more address (`ip`, in 10.77.0.0/24) for peers past the eight it has.
// False when it cannot be added.
bool AddLanAddress(const std::string& ip);
// `count` addresses of the LAN side past its eight, in a row from 10.77.0.100, each added unless
// it is there already; empty when one cannot be added.
std::vector<std::string> MoreLanAddresses(int count);

}  // namespace testsupport
