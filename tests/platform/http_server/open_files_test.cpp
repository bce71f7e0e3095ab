#include "platform/http_server/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// The caps of each port as the daemon serves with them under each limit of open files, and
// whether they leave a home network's addresses fewer places than there are of them.
TEST(OpenFilesTest, CapsShrinkOnlyWhereTheLimitCannotHoldThem) {
  struct Caps {
    std::size_t per_address, total, tls_per_address, tls_total;
    bool operator==(const Caps&) const = default;
  };
  constexpr Caps kDefault{128, 512, 32, 128};
  constexpr std::uint64_t kEnough = kOwnDescriptors + 3 * (512 + 128) + 1024 + 1024;
  const struct {
    std::uint64_t open_files;
    Caps before, fitted;
    bool shrunk;
    bool fewer_places_than_a_home_network;
  } kCases[] = {
      {20000, kDefault, kDefault, false, false},
      {kEnough, kDefault, kDefault, false, false},
      {kEnough - 1, kDefault, {127, 511, 31, 127}, true, false},
      {1024, kDefault, {28, 115, 7, 28}, true, true},         // a service's usual limit
      {1024, {8, 512, 2, 128}, {8, 115, 2, 28}, true, true},  // smaller caps per address stay
      {2097, kDefault, {63, 254, 15, 63}, true, false},       // the owner and 252 others, one each
      {2096, kDefault, {63, 253, 15, 63}, true, true},
      {512, kDefault, {12, 49, 3, 12}, true, true},
      {256, kDefault, {4, 16, 1, 4}, true, true},
      {100, kDefault, {1, 1, 1, 1}, true, true},  // below the reserve: one connection each still
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.open_files);
    HttpServerLimits limits;
    limits.connections_per_address = c.before.per_address;
    limits.connections_total = c.before.total;
    limits.tls_connections_per_address = c.before.tls_per_address;
    limits.tls_connections_total = c.before.tls_total;
    EXPECT_EQ(FitToOpenFiles(limits, c.open_files), c.shrunk);
    const Caps fitted{limits.connections_per_address, limits.connections_total,
                      limits.tls_connections_per_address, limits.tls_connections_total};
    EXPECT_EQ(fitted, c.fitted) << fitted.per_address << " " << fitted.total << " "
                                << fitted.tls_per_address << " " << fitted.tls_total;
    EXPECT_EQ(FewerPlacesThanAHomeNetwork(limits), c.fewer_places_than_a_home_network);
    // The waiting rooms shrink alike: every place and every waiter has its descriptors.
    EXPECT_LE(
        kDescriptorsPerConnection * (limits.connections_total + limits.tls_connections_total) +
            limits.waiting_total + limits.tls_waiting_total,
        std::max<std::uint64_t>(c.open_files, kOwnDescriptors + 2 * kDescriptorsPerConnection) -
            kOwnDescriptors);
  }
}

// What the owner is told of caps fitted as the daemon fits them: below a home network's places,
// how many addresses a flood takes to close the new connections of an address not yet known.
TEST(OpenFilesTest, TheWarningTellsWhatAFloodCanDoBelowAHomeNetworksPlaces) {
  const struct {
    std::uint64_t open_files;
    const char* warning;
  } kCases[] = {
      {2097,
       "LumivantaDaemon may open only 2097 files: it serves at most 254 connections over HTTP, 63 "
       "per address, and 63 over HTTPS, 15 per address."},
      {512,
       "LumivantaDaemon may open only 512 files: it serves at most 49 connections over HTTP, 12 "
       "per address, and 12 over HTTPS, 3 per address. Fewer than a home network has addresses: a "
       "flood from 48 of them can close the new connections of an address that has shown no login "
       "before they are answered."},
  };
  for (const auto& c : kCases) {
    HttpServerLimits limits;
    ASSERT_TRUE(FitToOpenFiles(limits, c.open_files)) << c.open_files;
    EXPECT_EQ(FittedCapsWarning(limits, c.open_files), c.warning);
  }
}

TEST(OpenFilesTest, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::uint64_t raised = RaiseOpenFileLimit();
  rlimit after{};
  getrlimit(RLIMIT_NOFILE, &after);
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(raised, before.rlim_max);
}

}  // namespace
}  // namespace platform
