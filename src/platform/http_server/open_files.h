// The daemon's open files: the limit raised as far as the system lets it, and the server's
// connection caps fitted within it, so that descriptors never run out before connections do.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http_server/http_server.h"

namespace platform {

// Raises the soft limit of open files to the hard one; gives the limit in force afterwards.
std::uint64_t RaiseOpenFileLimit();

// Shrinks the caps of `limits` where `open_files` cannot hold every connection at its most
// (kDescriptorsPerConnection) and every waiting newcomer (one each) beside the daemon's own
// (kOwnDescriptors). The places shrink alike, each port's cap per address to a quarter of its
// total as the caps' own ratio has it; the descriptors left go to the waiting rooms so that each
// port's places and waiting room hold as many addresses as the other's, up to their caps: a waiter
// costs a third of a place, and an address with a waiting place is not turned away. True when they
// shrank.
bool FitToOpenFiles(HttpServerLimits& limits, std::uint64_t open_files);

// How many addresses the places and the waiting room of each port hold, one each: the fewer of the
// two ports'. A flood from as many addresses not known can turn away another's newcomers.
std::size_t AddressesHeld(const HttpServerLimits& limits);

// The owner's warning that the caps were fitted to `open_files`, and, when they hold fewer
// addresses than a home network has (kHomeNetworkHosts), from how many a flood turns newcomers
// away.
std::string FittedCapsWarning(const HttpServerLimits& limits, std::uint64_t open_files);

// Writes FittedCapsWarning to the system log, once.
void LogFittedCaps(const HttpServerLimits& limits, std::uint64_t open_files);

}  // namespace platform
