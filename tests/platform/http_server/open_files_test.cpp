#include "platform/http_server/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// The caps as the daemon serves with them under each limit of open files, and whether they leave
// a home network's addresses fewer places than there are of them.
TEST(OpenFilesTest, CapsShrinkOnlyWhereTheLimitCannotHoldThem) {
  const struct {
    std::uint64_t open_files;
    std::size_t per_address, total;  // before
    std::size_t fitted_per_address, fitted_total;
    bool shrunk;
    bool fewer_places_than_a_home_network;
  } kCases[] = {
      {20000, 128, 512, 128, 512, false, false},
      {kOwnDescriptors + 3 * 512 + 1024 + 1024, 128, 512, 128, 512, false, false},  // just enough
      {kOwnDescriptors + 3 * 512 + 1024 + 1023, 128, 512, 127, 511, true, false},
      {1024, 128, 512, 32, 128, true, true},   // a service's usual limit
      {1024, 8, 512, 8, 128, true, true},      // a smaller cap per address stays
      {1906, 128, 512, 63, 254, true, false},  // the owner and 252 others, one each: one is free
      {1905, 128, 512, 63, 253, true, true},
      {512, 128, 512, 13, 54, true, true},
      {256, 128, 512, 4, 18, true, true},
      {100, 128, 512, 1, 1, true, true},  // below the reserve: one connection still
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.open_files);
    HttpServerLimits limits;
    limits.connections_per_address = c.per_address;
    limits.connections_total = c.total;
    EXPECT_EQ(FitToOpenFiles(limits, c.open_files), c.shrunk);
    EXPECT_EQ(limits.connections_total, c.fitted_total);
    EXPECT_EQ(limits.connections_per_address, c.fitted_per_address);
    EXPECT_EQ(FewerPlacesThanAHomeNetwork(limits), c.fewer_places_than_a_home_network);
    // The waiting rooms shrink alike: every place and every waiter has its descriptors.
    EXPECT_LE(kDescriptorsPerConnection * limits.connections_total + limits.waiting_total +
                  limits.tls_waiting_total,
              std::max<std::uint64_t>(c.open_files, kOwnDescriptors + kDescriptorsPerConnection) -
                  kOwnDescriptors);
  }
}

// What the owner is told of caps fitted as the daemon fits them: below a home network's places,
// how many addresses a flood takes to close his new connections.
TEST(OpenFilesTest, TheWarningTellsWhatAFloodCanDoBelowAHomeNetworksPlaces) {
  const struct {
    std::uint64_t open_files;
    const char* warning;
  } kCases[] = {
      {1906,
       "LumivantaDaemon may open only 1906 files: it serves at most 254 connections, 63 per "
       "address."},
      {1905,
       "LumivantaDaemon may open only 1905 files: it serves at most 253 connections, 63 per "
       "address. Fewer than a home network has addresses: a flood from 252 of them can close the "
       "owner's new connections before they are answered."},
      {512,
       "LumivantaDaemon may open only 512 files: it serves at most 54 connections, 13 per "
       "address. Fewer than a home network has addresses: a flood from 53 of them can close the "
       "owner's new connections before they are answered."},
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
