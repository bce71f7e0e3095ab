#include "platform/http_server/known_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http_server/http_server.h"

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

// What the server makes of its default limits: an address stays known 30 days after its last
// login, and 64 are known at most.
TEST(KnownAddresses, TheDefaultsKeepAnAddressThirtyDaysAndSixtyFourOfThem) {
  const HttpServerLimits defaults;
  auto now = KnownAddresses::TimePoint() + 1h;
  KnownAddresses known({.keep = defaults.known_for,
                        .most = defaults.known_addresses,
                        .clock = [&now] { return now; }});
  known.ShowedLogin("10.0.0.2");
  now += 24h * 30 - 1s;
  EXPECT_TRUE(known.Knows("10.0.0.2"));
  now += 1s;
  EXPECT_FALSE(known.Knows("10.0.0.2"));

  for (int i = 0; i <= 64; ++i) {
    known.ShowedLogin("10.0.1." + std::to_string(i));
    now += 1s;
  }
  EXPECT_EQ(known.Now()->size(), 64u);
  EXPECT_FALSE(known.Knows("10.0.1.0")) << "the one shown longest ago goes";
  EXPECT_TRUE(known.Knows("10.0.1.1"));
}

// A login kept across a restart makes its address known for what is left of it, as long at most
// as a login shown now; an ended one not at all, the local host's never. A login shown later
// counts in full, and a kept one takes nothing from it.
TEST(KnownAddresses, AKeptLoginMakesItsAddressKnownForWhatIsLeftOfIt) {
  constexpr auto kKeep = 24h * 30;
  const struct {
    const char* what;
    std::string address;
    std::chrono::seconds remaining;
    std::chrono::seconds known_for;
  } kCases[] = {
      {"3 days left", "10.0.0.2", 24h * 3, 24h * 3}, {"31 days left", "10.0.0.3", 24h * 31, kKeep},
      {"a second left", "10.0.0.4", 1s, 1s},         {"ended", "10.0.0.5", 0s, 0s},
      {"ended a day ago", "10.0.0.6", -24h, 0s},     {"the local host's", "127.0.0.1", 24h * 3, 0s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto now = KnownAddresses::TimePoint() + 1h;
    KnownAddresses known({.keep = kKeep, .most = 64, .clock = [&now] { return now; }});
    known.LoginLives(c.address, c.remaining);
    if (c.known_for > 0s) {
      now += c.known_for - 1s;
      EXPECT_TRUE(known.Knows(c.address));
      now += 1s;
    }
    EXPECT_FALSE(known.Knows(c.address));
  }

  auto now = KnownAddresses::TimePoint() + 1h;
  KnownAddresses known({.keep = kKeep, .most = 64, .clock = [&now] { return now; }});
  known.LoginLives("10.0.0.2", 24h);
  known.ShowedLogin("10.0.0.2");
  known.ShowedLogin("10.0.0.3");
  known.LoginLives("10.0.0.3", 24h);
  now += kKeep - 1s;
  EXPECT_TRUE(known.Knows("10.0.0.2"));
  EXPECT_TRUE(known.Knows("10.0.0.3"));
}

}  // namespace
}  // namespace platform
