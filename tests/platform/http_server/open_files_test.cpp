#include "platform/http_server/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// The caps of each port as the daemon serves with them under each limit of open files, and how
// many addresses a port's places and waiting room hold, one each.
TEST(OpenFilesTest, CapsShrinkOnlyWhereTheLimitCannotHoldThem) {
  struct Caps {
    std::size_t per_address, total, tls_per_address, tls_total, waiting, tls_waiting;
    bool operator==(const Caps&) const = default;
  };
  constexpr Caps kDefault{128, 512, 32, 128, 1024, 1024};
  constexpr std::uint64_t kEnough = kOwnDescriptors + 3 * (512 + 128) + 1024 + 1024;
  const struct {
    std::uint64_t open_files;
    Caps before, fitted;
    bool shrunk;
    std::size_t addresses_held;
  } kCases[] = {
      {20000, kDefault, kDefault, false, 1152},
      {kEnough, kDefault, kDefault, false, 1152},
      {kEnough - 1, kDefault, {127, 511, 31, 127, 1024, 1024}, true, 1151},
      // A service's usual limit: both ports hold more than a home network's addresses.
      {1024, kDefault, {28, 115, 7, 28, 190, 277}, true, 305},
      {1024, {8, 512, 2, 128, 1024, 1024}, {8, 115, 2, 28, 190, 277}, true, 305},  // smaller caps
      {876, kDefault, {24, 96, 6, 24, 158, 230}, true, 254},  // the daemon's host and 253 others
      {875, kDefault, {24, 96, 6, 24, 157, 230}, true, 253},
      {512, kDefault, {12, 49, 3, 12, 82, 119}, true, 131},
      {256, kDefault, {4, 16, 1, 4, 28, 40}, true, 44},
      {100, kDefault, {1, 1, 1, 1, 0, 0}, true, 1},  // below the reserve: one connection each still
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.open_files);
    HttpServerLimits limits;
    limits.connections_per_address = c.before.per_address;
    limits.connections_total = c.before.total;
    limits.tls_connections_per_address = c.before.tls_per_address;
    limits.tls_connections_total = c.before.tls_total;
    EXPECT_EQ(FitToOpenFiles(limits, c.open_files), c.shrunk);
    const Caps fitted{limits.connections_per_address,
                      limits.connections_total,
                      limits.tls_connections_per_address,
                      limits.tls_connections_total,
                      limits.waiting_total,
                      limits.tls_waiting_total};
    EXPECT_EQ(fitted, c.fitted) << fitted.per_address << " " << fitted.total << " "
                                << fitted.tls_per_address << " " << fitted.tls_total << " "
                                << fitted.waiting << " " << fitted.tls_waiting;
    EXPECT_EQ(AddressesHeld(limits), c.addresses_held);
    // Every place and every waiter has its descriptors.
    EXPECT_LE(
        kDescriptorsPerConnection * (limits.connections_total + limits.tls_connections_total) +
            limits.waiting_total + limits.tls_waiting_total,
        std::max<std::uint64_t>(c.open_files, kOwnDescriptors + 2 * kDescriptorsPerConnection) -
            kOwnDescriptors);
  }
}

// What the owner is told of caps fitted as the daemon fits them: where they hold fewer addresses
// than a home network has, from how many a flood turns away those not yet known.
TEST(OpenFilesTest, TheWarningTellsWhatAFloodCanDoBelowAHomeNetworksPlaces) {
  const struct {
    std::uint64_t open_files;
    const char* warning;
  } kCases[] = {
      {1024,
       "LumivantaDaemon may open only 1024 files: it serves at most 115 connections over HTTP, 28 "
       "per address, 190 more waiting, and 28 over HTTPS, 7 per address, 277 more waiting."},
      {256,
       "LumivantaDaemon may open only 256 files: it serves at most 16 connections over HTTP, 4 per "
       "address, 28 more waiting, and 4 over HTTPS, 1 per address, 40 more waiting. Fewer than a "
       "home network has addresses: a flood from 44 of them can turn away the new connections of "
       "an address that has shown no login."},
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
