#include "platform/http_server/known_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// An address is known for a while after its last living login, and the cameras' whatever their
// logins; the local host's never, and only so many by their logins, the one shown longest ago
// forgotten first.
TEST(KnownAddresses, ALoginMakesItsAddressKnownForAWhile) {
  auto now = KnownAddresses::TimePoint() + 1h;
  KnownAddresses known({.keep = 10s, .most = 2, .clock = [&now] { return now; }});
  const auto known_now = [&known] {
    const KnownAddresses::Set now = known.Now();
    return std::vector<std::string>(now->begin(), now->end());
  };
  EXPECT_TRUE(known_now().empty());
  known.ShowedLogin("10.0.0.2");
  known.ShowedLogin("127.0.0.1");
  known.ShowedLogin("::1");
  EXPECT_EQ(known_now(), std::vector<std::string>{"10.0.0.2"}) << "the tunnel's address is shared";
  now += 6s;
  known.ShowedLogin("10.0.0.3");
  now += 3s;
  known.ShowedLogin("10.0.0.2");  // renewed
  now += 3s;
  EXPECT_EQ(known_now(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  now += 4s;
  EXPECT_EQ(known_now(), std::vector<std::string>{"10.0.0.2"}) << "10 s after its last login";
  known.ShowedLogin("10.0.0.3");
  known.ShowedLogin("10.0.0.4");
  EXPECT_EQ(known_now(), (std::vector<std::string>{"10.0.0.3", "10.0.0.4"}))
      << "past two, the one shown longest ago goes";

  known.SetPreferred({"10.0.0.9", "127.0.0.1"});
  now += 1h;
  EXPECT_EQ(known_now(), std::vector<std::string>{"10.0.0.9"});
  EXPECT_TRUE(known.Knows("10.0.0.9"));
  known.SetPreferred({});
  EXPECT_FALSE(known.Knows("10.0.0.9"));
}

}  // namespace
}  // namespace platform
