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
// (kOwnDescriptors): the total and the waiting rooms alike to what fits, the cap per address to a
// quarter of the total, as the caps' own ratio has it. True when they shrank.
bool FitToOpenFiles(HttpServerLimits& limits, std::uint64_t open_files);

// The caps leave fewer places than a home network's addresses (kPlacesForAHomeNetwork): a flood
// from as many addresses as places, less one, can close the owner's new connection.
bool FewerPlacesThanAHomeNetwork(const HttpServerLimits& limits);

// The owner's warning that the caps were fitted to `open_files`, and when they leave fewer places
// than a home network's addresses, what a flood can then do.
std::string FittedCapsWarning(const HttpServerLimits& limits, std::uint64_t open_files);

// Writes FittedCapsWarning to the system log, once.
void LogFittedCaps(const HttpServerLimits& limits, std::uint64_t open_files);

}  // namespace platform
