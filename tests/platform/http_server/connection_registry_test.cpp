// The registry's rule alone, decision by decision on its own clock: who comes first when every
// place is taken, who waits, and who is seated when a place frees.
#include "platform/http_server/connection_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_server/known_addresses.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using State = ConnectionRegistry::State;
using Outcome = ConnectionRegistry::Outcome;

// Addresses known whatever their logins, as the stored cameras' are; none when empty.
std::shared_ptr<const KnownAddresses> Known(std::vector<std::string> addresses) {
  if (addresses.empty()) return nullptr;
  auto known = std::make_shared<KnownAddresses>(KnownAddresses::Limits{});
  known->SetPreferred(std::move(addresses));
  return known;
}

// A port of a few places on the test clock `now`, with the limits' settle and rotation times.
ConnectionRegistry::Caps SmallPort(const ConnectionRegistry::TimePoint& now, std::size_t total,
                                   std::size_t waiting_total,
                                   std::shared_ptr<const KnownAddresses> known = nullptr) {
  return {.per_address = 8,
          .total = total,
          .waiting_per_address = 4,
          .waiting_total = waiting_total,
          .settle_time = 2s,
          .rotation_time = 10s,
          .clock = [&now] { return now; },
          .known = std::move(known)};
}

// Newcomers as a test admits them: which were closed, and which were given their place after a
// wait, by the order they came in.
class Arrivals {
 public:
  explicit Arrivals(ConnectionRegistry& registry) : registry_(registry) {}

  // The `n`th newcomer (from 0).
  ConnectionRegistry::Admission Admit(
      const std::string& address, bool out_of_descriptors = false,
      ConnectionRegistry::FirstBytes first_bytes = ConnectionRegistry::FirstBytes::kArrived) {
    const int n = count_++;
    addresses_.push_back(address);
    const auto admission = registry_.Admit(
        address,
        [this, n] {
          closed_.push_back(n);
          if (ids_.contains(n)) ids_.erase(n);
        },
        [this, n](ConnectionRegistry::Id id) {
          seated_.emplace_back(n, id);
          ids_[n] = id;
        },
        out_of_descriptors, first_bytes);
    if (admission.outcome == Outcome::kAdmitted) ids_[n] = admission.id;
    return admission;
  }
  ConnectionRegistry::Id Id(int n) const { return ids_.at(n); }
  const std::string& AddressOf(int n) const { return addresses_.at(n); }
  // How many came.
  int Count() const { return count_; }
  // The `n`th newcomer's connection ends.
  void Remove(int n) {
    registry_.Remove(ids_.at(n));
    ids_.erase(n);
  }
  // The places its newcomers hold.
  std::size_t Holding() const { return ids_.size(); }
  const std::vector<int>& Closed() const { return closed_; }
  // The newcomers seated after a wait, each with its place.
  const std::vector<std::pair<int, ConnectionRegistry::Id>>& Seated() const { return seated_; }

 private:
  ConnectionRegistry& registry_;
  int count_ = 0;
  std::vector<std::string> addresses_;         // by newcomer
  std::map<int, ConnectionRegistry::Id> ids_;  // of those holding a place
  std::vector<int> closed_;
  std::vector<std::pair<int, ConnectionRegistry::Id>> seated_;
};

// Who gives way for a newcomer when every place is taken, connection by connection: who is closed,
// or whether the newcomer waits or is refused.
TEST(ConnectionRegistry, WhoGivesWayForANewcomer) {
  constexpr int kWaits = -3;
  constexpr int kRefused = -2;
  constexpr int kFreePlace = -1;
  struct Open {
    const char* address;
    State state = State::kBusy;
    bool serves_login = false;
    std::chrono::seconds age = 1h;  // at the newcomer's coming
  };
  constexpr State S = State::kSettingUp;
  constexpr State L = State::kLingering;
  constexpr State B = State::kBusy;
  const struct {
    const char* what;
    std::vector<Open> open;  // oldest first
    const char* newcomer;
    int closed;                       // the index of the connection closed, or kWaits, kRefused
    bool out_of_descriptors = false;  // the process could open no more files
    std::vector<std::string> known = {};
  } cases[] = {
      {"an address holding none takes a busy place of the largest holder",
       {{"a"}, {"b"}, {"a"}, {"b"}, {"a"}},
       "c",
       0},
      {"the largest holder's oldest, though another address holds an idle one",
       {{"b", S}, {"a"}, {"a"}, {"b"}, {"a"}},
       "c",
       1},
      {"the largest holder's lingering ones go first",
       {{"a"}, {"a", L}, {"b"}, {"a"}, {"c"}},
       "d",
       1},
      {"across the addresses tied for the most, lingering ones first, whatever the addresses' "
       "names",
       {{"a"}, {"a"}, {"c"}, {"c", L}, {"b"}},
       "d",
       3},
      {"a lingering one goes at once however young, of an address holding two though not the most",
       {{"a", B, false, 0s}, {"a", B, false, 0s}, {"a", B, false, 0s}, {"b", L, false, 0s}, {"b"}},
       "c",
       3},
      {"a living login goes after the other connections of its address",
       {{"a", B, true}, {"a"}, {"b"}, {"a"}, {"c"}},
       "d",
       1},
      {"among equal holders, the oldest that serves no login",
       {{"a", B, true}, {"b"}, {"c"}, {"d"}, {"e"}},
       "f",
       1},
      {"a newcomer holding none takes no address's only connection while another holds more, "
       "though the largest holder's are living logins",
       {{"a", B, true}, {"a", B, true}, {"b"}, {"c"}, {"d"}},
       "e",
       0},
      {"it takes another's holding two or more before the largest holder's living logins",
       {{"a", B, true}, {"a", B, true}, {"a", B, true}, {"b"}, {"b"}},
       "e",
       3},
      {"a living login goes when no other may: the largest holder's oldest",
       {{"b", B, true}, {"a", B, true}, {"a", B, true}, {"c", B, true}, {"d", B, true}},
       "e",
       1},
      {"while the largest holder's are young, a settled one of another address holding two",
       {{"b"}, {"a", B, false, 0s}, {"a", B, false, 0s}, {"a", B, false, 0s}, {"b"}},
       "c",
       0},
      {"where every address holds one, the oldest only place past the rotation time",
       {{"a", B, false, 0s}, {"b"}, {"c"}, {"d"}, {"e", B, false, 0s}},
       "f",
       1},
      {"where every address holds one, of the only places settled, the one whose address has used "
       "the most",
       {{"a", B, false, 30s},
        {"b", B, false, 40s},
        {"c", B, false, 1s},
        {"e", B, false, 20s},
        {"f", B, false, 3s}},
       "d",
       1},
      {"where every address holds one, an only place not yet settled is waited for",
       {{"a", B, false, 1s},
        {"b", B, false, 1s},
        {"c", B, false, 1s},
        {"e", B, false, 1s},
        {"f", B, false, 1s}},
       "d",
       kWaits},
      {"of the addresses holding the most, the one that has used the most, though its connection "
       "is younger",
       {{"c", B, false, 30s},
        {"b", B, false, 25s},
        {"b", B, false, 20s},
        {"c", B, false, 10s},
        {"e", B, false, 5s}},
       "d",
       1},
      {"an address holding two fewer than the largest holder takes its oldest",
       {{"a"}, {"b"}, {"a"}, {"a"}, {"c"}},
       "b",
       0},
      {"one holding one fewer takes nothing: it waits",
       {{"a"}, {"b"}, {"a"}, {"c"}, {"d"}},
       "b",
       kWaits},
      {"an address holding the most takes no place of its equals, idle or not",
       {{"a"}, {"b"}, {"a"}, {"b", S}, {"c", L}},
       "a",
       kWaits},
      {"nor its own still being set up or answered",
       {{"b", S}, {"a"}, {"b"}, {"a"}, {"c"}},
       "b",
       kWaits},
      {"but its own oldest lingering one", {{"a"}, {"b", L}, {"a", L}, {"b", L}, {"c"}}, "b", 1},
      {"an address holding as many as everyone waits",
       {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}},
       "c",
       kWaits},
      {"at its own cap, an address takes its own oldest lingering one",
       {{"a", S}, {"a"}, {"a", L}, {"a", L}},
       "a",
       2},
      {"at its own cap, with none lingering, it waits",
       {{"a", S}, {"a"}, {"a"}, {"a"}},
       "a",
       kWaits},
      {"out of descriptors, a place is given up below the total as at it",
       {{"a"}, {"b"}, {"a"}},
       "c",
       0,
       true},
      {"out of descriptors, a young one too",
       {{"a", B, false, 0s}, {"b"}, {"a", B, false, 0s}},
       "c",
       0,
       true},
      {"out of descriptors, an address holding the most takes its own lingering one",
       {{"a"}, {"b"}, {"a", L}, {"b"}},
       "a",
       2,
       true},
      {"out of descriptors, one with none lingering is refused, not kept waiting",
       {{"a"}, {"b"}, {"a"}, {"b"}},
       "b",
       kRefused,
       true},
      {"out of descriptors, an address at its own cap gives up its oldest lingering one and no "
       "more",
       {{"a", L}, {"a"}, {"a"}, {"a"}},
       "a",
       0,
       true},
      // "k" and "j" are known: a living login was shown from them lately.
      {"a known address takes a place of the address not known holding the most, though it holds "
       "more itself",
       {{"k"}, {"k"}, {"k"}, {"a", S}, {"b"}},
       "k",
       3,
       false,
       {"k"}},
      {"a known address takes of the address holding the most, not the oldest of any",
       {{"d"}, {"a"}, {"k"}, {"a"}, {"b"}},
       "k",
       1,
       false,
       {"k"}},
      {"a known address takes of those holding one the oldest, whatever the addresses' names",
       {{"d"}, {"b"}, {"k"}, {"k"}, {"a"}},
       "k",
       0,
       false,
       {"k"}},
      {"a known address takes a young one at once",
       {{"k"}, {"a", B, false, 0s}, {"a", B, false, 0s}, {"k"}, {"k"}},
       "k",
       1,
       false,
       {"k"}},
      {"a known address takes a free place near the total, though others hold fewer",
       {{"k"}, {"k"}, {"k"}, {"a"}},
       "k",
       kFreePlace,
       false,
       {"k"}},
      {"their lingering one first", {{"a"}, {"a"}, {"b"}, {"a", L}, {"k"}}, "k", 3, false, {"k"}},
      {"across the addresses not known tied for the most, a lingering one first",
       {{"a"}, {"a"}, {"b"}, {"b", L}, {"k"}, {"c"}, {"c", L}},
       "k",
       3,
       false,
       {"k"}},
      {"their living login last",
       {{"a", B, true}, {"a"}, {"b"}, {"c"}, {"k"}},
       "k",
       1,
       false,
       {"k"}},
      {"an address not known takes no known address's place, though it holds the most",
       {{"k"}, {"k"}, {"k"}, {"a"}, {"a"}},
       "b",
       3,
       false,
       {"k"}},
      {"one holding as many as the others not known waits, though a known address holds more",
       {{"k"}, {"k"}, {"k"}, {"a"}, {"b"}},
       "a",
       kWaits,
       false,
       {"k"}},
      {"a known address takes no known address's place, though it holds none and the other the "
       "most: it waits",
       {{"k"}, {"k"}, {"k"}, {"j"}, {"j"}},
       "i",
       kWaits,
       false,
       {"k", "j", "i"}},
      {"a known phone takes a stranger's only place, not a camera's holding two",
       {{"camera"}, {"camera"}, {"a"}, {"b"}, {"c"}},
       "k",
       2,
       false,
       {"k", "camera"}},
      {"a known address takes a stranger's lingering one before a busy one of a stranger holding "
       "the most",
       {{"device"}, {"device"}, {"a", L}, {"b", L}, {"c"}},
       "k",
       2,
       false,
       {"k"}},
      {"a known address takes, of several strangers holding two or more, the one holding the most",
       {{"a"}, {"b"}, {"b"}, {"c"}, {"c"}, {"c"}, {"a"}},
       "k",
       3,
       false,
       {"k"}},
      {"and of those holding as many, the one that has used the most",
       {{"c", B, false, 30s},
        {"b", B, false, 25s},
        {"b", B, false, 20s},
        {"c", B, false, 10s},
        {"e", B, false, 5s}},
       "k",
       1,
       false,
       {"k"}},
      {"out of descriptors, one not known is refused where only known addresses hold places",
       {{"k"}, {"j"}, {"k"}},
       "a",
       kRefused,
       true,
       {"k", "j"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = ConnectionRegistry::TimePoint() + 24h;
    auto at = now;
    ConnectionRegistry registry({.per_address = 4,
                                 .total = std::max<std::size_t>(5, c.open.size()),
                                 .waiting_per_address = 2,
                                 .waiting_total = 4,
                                 .settle_time = 2s,
                                 .rotation_time = 10s,
                                 .clock = [&at] { return at; },
                                 .known = Known(c.known)});
    Arrivals arrivals(registry);
    for (const Open& open : c.open) {
      at = now - open.age;
      const auto admission = arrivals.Admit(open.address);
      ASSERT_EQ(admission.outcome, Outcome::kAdmitted);
      registry.SetState(admission.id, open.state);
      if (open.serves_login) registry.SetServesLogin(admission.id);
    }
    at = now;
    const auto admission = arrivals.Admit(c.newcomer, c.out_of_descriptors);
    const Outcome expected = c.closed == kWaits     ? Outcome::kWaiting
                             : c.closed == kRefused ? Outcome::kRefused
                                                    : Outcome::kAdmitted;
    EXPECT_EQ(admission.outcome, expected);
    EXPECT_EQ(arrivals.Closed(), c.closed >= 0 ? std::vector<int>{c.closed} : std::vector<int>{});
  }
}

// A waiting newcomer takes the place of one of its own address's connections as it ends; a free
// place elsewhere only where it leaves the newcomer's address holding no more than another, so
// that the address it came from cannot take it back at once.
TEST(ConnectionRegistry, AWaiterTakesAPlaceOfItsAddressOrAFreeOneThatLeavesItNoRicher) {
  ConnectionRegistry registry(
      {.per_address = 8, .total = 4, .waiting_per_address = 4, .waiting_total = 8});
  Arrivals arrivals(registry);
  for (const char* address : {"a", "a", "b", "b"}) arrivals.Admit(address);
  // Tied with "b": both wait.
  ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 4
  ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 5
  EXPECT_EQ(registry.Waiting(), 2u);

  // One of its own ends: its oldest waiter takes the place.
  arrivals.Remove(0);
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Seated()[0].first, 4);
  EXPECT_EQ(arrivals.Holding(), 4u);

  // One of "b"'s ends, the last free place: "a" would hold 3 to "b"'s 1. It waits, and the place
  // stays free for "b".
  arrivals.Remove(2);
  EXPECT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Holding(), 3u);
  // Once "b" holds none, none could take a place back from "a": it takes one.
  arrivals.Remove(3);
  ASSERT_EQ(arrivals.Seated().size(), 2u);
  EXPECT_EQ(arrivals.Seated()[1].first, 5);
  EXPECT_EQ(arrivals.Holding(), 3u);
  EXPECT_EQ(registry.Waiting(), 0u);
  // A seated waiter holds its place as any other: it gives it back when it ends.
  arrivals.Remove(4);
  EXPECT_EQ(arrivals.Holding(), 2u);
  EXPECT_TRUE(arrivals.Closed().empty());
}

// A place freed goes to the first ranked of the waiters it may go to: a known address's first,
// then one of an address holding fewer, then one of another address than the one that freed it,
// then the oldest; never to one at its address's own cap, nor where it would leave its address two
// richer than another.
TEST(ConnectionRegistry, AFreedPlaceGoesToTheFirstRankedWaiter) {
  const struct {
    const char* what;
    std::vector<const char*> open;     // oldest first, all young
    std::vector<const char*> waiting;  // oldest first
    int freed;                         // the index of the connection that ends
    int seated;                        // the index of the waiter seated, or -1
    std::vector<std::string> known = {};
  } cases[] = {
      {"the oldest of those holding alike", {"a", "a", "b", "c"}, {"b", "c"}, 0, 0},
      {"another address's holding as few before the freeing address's own, though younger",
       {"a", "a", "b", "c"},
       {"a", "b"},
       0,
       1},
      {"one holding fewer before an older one", {"a", "a", "b", "b"}, {"a", "c"}, 0, 1},
      {"a known address's before one holding as few",
       {"k", "k", "j", "j"},
       {"c", "i"},
       0,
       1,
       {"k", "j", "i"}},
      {"a known address's before one holding fewer, where the household fills the port",
       {"k", "k", "j", "j"},
       {"d", "k"},
       2,
       1,
       {"k", "j"}},
      {"none whose address is at its own cap, though it holds fewer",
       {"d", "d", "d", "a"},
       {"d"},
       3,
       -1},
      {"none whose address would then hold two more than another",
       {"a", "a", "b", "c"},
       {"a"},
       2,
       -1},
  };
  const auto now = ConnectionRegistry::TimePoint() + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionRegistry registry({.per_address = 3,
                                 .total = 4,
                                 .waiting_per_address = 4,
                                 .waiting_total = 8,
                                 .settle_time = 2s,
                                 .clock = [now] { return now; },
                                 .known = Known(c.known)});
    Arrivals arrivals(registry);
    for (const char* address : c.open) {
      ASSERT_EQ(arrivals.Admit(address).outcome, Outcome::kAdmitted);
    }
    for (const char* address : c.waiting) {
      ASSERT_EQ(arrivals.Admit(address).outcome, Outcome::kWaiting);
    }
    arrivals.Remove(c.freed);
    std::vector<int> seated;
    for (const auto& [n, id] : arrivals.Seated()) {
      seated.push_back(n - static_cast<int>(c.open.size()));
    }
    EXPECT_EQ(seated, c.seated >= 0 ? std::vector<int>{c.seated} : std::vector<int>{});
    EXPECT_TRUE(arrivals.Closed().empty());
  }
}

// Who is seated goes by the known addresses of the moment a place frees: right after the owner's
// login its waiter comes before a stranger's that came first.
TEST(ConnectionRegistry, AFreedPlaceGoesByTheAddressesKnownWhenItFrees) {
  auto known = std::make_shared<KnownAddresses>(
      KnownAddresses::Limits{.keep = std::chrono::hours(24), .most = 8});
  const auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 8, known));
  Arrivals arrivals(registry);
  arrivals.Admit("a");                                               // 0
  arrivals.Admit("b");                                               // 1
  ASSERT_EQ(arrivals.Admit("stranger").outcome, Outcome::kWaiting);  // 2
  ASSERT_EQ(arrivals.Admit("owner").outcome, Outcome::kWaiting);     // 3
  known->ShowedLogin("owner");
  arrivals.Remove(0);
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Seated()[0].first, 3);
}

// A freed place goes to the address that has used the least (the seconds of places held lately, a
// waiting place counting a third), whatever the age of the waiters of an address that has used
// more: so a newcomer does not queue behind every stranger's next turn.
TEST(ConnectionRegistry, AFreedPlaceGoesToTheAddressThatHasUsedTheLeast) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 8, Known({"household"})));
  Arrivals arrivals(registry);
  arrivals.Admit("stranger");   // 0
  arrivals.Admit("household");  // 1: known, so that no one takes its place
  ASSERT_EQ(arrivals.Admit("stranger").outcome, Outcome::kWaiting);  // 2
  ASSERT_EQ(arrivals.Admit("early").outcome, Outcome::kWaiting);     // 3
  now += 10s;
  arrivals.Remove(0);  // "early" takes it: the stranger's waiter comes from the freeing address
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  ASSERT_EQ(arrivals.Seated()[0].first, 3);
  now += 1s;
  ASSERT_EQ(arrivals.Admit("newcomer").outcome, Outcome::kWaiting);  // 4
  now += 1s;
  arrivals.Remove(1);
  ASSERT_EQ(arrivals.Seated().size(), 2u);
  EXPECT_EQ(arrivals.Seated()[1].first, 4);

  // Waiting counts too, a third of a place: an address that has waited long, holding none, comes
  // after a newcomer.
  ConnectionRegistry full(SmallPort(now, 1, 8, Known({"household"})));
  Arrivals more(full);
  more.Admit("household");                                       // 0
  ASSERT_EQ(more.Admit("stranger").outcome, Outcome::kWaiting);  // 1
  ASSERT_EQ(more.Admit("stranger").outcome, Outcome::kWaiting);  // 2
  now += 20s;
  ASSERT_EQ(more.Admit("newcomer").outcome, Outcome::kWaiting);  // 3
  now += 1s;
  more.Remove(0);
  ASSERT_EQ(more.Seated().size(), 1u);
  EXPECT_EQ(more.Seated()[0].first, 3);
}

// Where every address holds one place, places go round by use (the seconds of places held lately,
// fading): a newcomer takes the place of an address that has used the rotation time more than it,
// however young that place, and not an older one of a page that has used less; an address that
// has used much never takes a page's.
TEST(ConnectionRegistry, PlacesGoRoundByUse) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 8));
  Arrivals arrivals(registry);
  arrivals.Admit("flood");  // 0: holds its place 100 s
  now += 100s;
  arrivals.Admit("page");  // 1
  arrivals.Remove(0);
  now += 500ms;
  arrivals.Admit("flood");  // 2: a new place, younger than the page's
  now += 2500ms;
  // Every place settled: the newcomer takes the flood's, not the page's older one.
  ASSERT_EQ(arrivals.Admit("newcomer").outcome, Outcome::kAdmitted);  // 3
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{2});
  // The flood's next connection takes no page's place, nor the newcomer's: it waits.
  now += 20s;
  EXPECT_EQ(arrivals.Admit("flood").outcome, Outcome::kWaiting);  // 4
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{2});
}

// An address whose only place, still in use, was taken takes no other's for the rotation time,
// though that other has used far more: one newcomer costs one taking, not a chain.
TEST(ConnectionRegistry, AnAddressWhosePlaceWasTakenRests) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 8));
  Arrivals arrivals(registry);
  arrivals.Admit("flood");  // 0: a minute of places
  now += 48s;
  arrivals.Admit("device");  // 1: 12 s
  now += 11s;
  arrivals.Remove(0);
  arrivals.Admit("flood");  // 2: its next place, not yet settled
  now += 1s;
  ASSERT_EQ(arrivals.Admit("newcomer").outcome, Outcome::kAdmitted);  // 3
  ASSERT_EQ(arrivals.Closed(), std::vector<int>{1});
  const auto back = arrivals.Admit("device");  // 4
  ASSERT_EQ(back.outcome, Outcome::kWaiting);
  now += 2s;  // the flood's place settled
  EXPECT_EQ(registry.Retry(back.id).outcome, Outcome::kWaiting);
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{1});
  now += 8s;
  EXPECT_EQ(registry.Retry(back.id).outcome, Outcome::kAdmitted) << "rested";
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{1, 2}));
}

// An address whose only place was taken while it lingered, done with its answer, does not rest: a
// page whose answered connection was taken takes a flood's turn for its next request at once.
TEST(ConnectionRegistry, AnAddressWhoseLingeringPlaceWasTakenDoesNotRest) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 8));
  Arrivals arrivals(registry);
  arrivals.Admit("flood");  // 0: a minute of places
  now += 60s;
  const auto page = arrivals.Admit("page");  // 1
  now += 100ms;
  registry.SetState(page.id, State::kLingering);
  ASSERT_EQ(arrivals.Admit("newcomer").outcome, Outcome::kAdmitted);  // 2
  ASSERT_EQ(arrivals.Closed(), std::vector<int>{1});
  now += 500ms;
  EXPECT_EQ(arrivals.Admit("page").outcome, Outcome::kAdmitted);  // 3
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{1, 0}));
}

// Of an address's waiters, one whose client has sent something is seated first: a browser's spare
// connection, made before it had a request, would hold the place while the request waits.
TEST(ConnectionRegistry, AWaiterWhoseClientHasSentIsSeatedFirst) {
  ConnectionRegistry registry(
      {.per_address = 1, .total = 4, .waiting_per_address = 4, .waiting_total = 8});
  Arrivals arrivals(registry);
  arrivals.Admit("browser");  // 0
  using FirstBytes = ConnectionRegistry::FirstBytes;
  ASSERT_EQ(arrivals.Admit("browser", false, FirstBytes::kNotYet).outcome, Outcome::kWaiting);
  ASSERT_EQ(arrivals.Admit("browser", false, FirstBytes::kArrived).outcome, Outcome::kWaiting);
  arrivals.Remove(0);
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Seated()[0].first, 2);
}

// The waiting room has caps of its own, per address and in all; a full room is shared by stake
// (an address's places and waiters): a newcomer whose address's stake is two fewer than the most
// takes the waiting place of that address's youngest waiter, and a waiter so dropped takes no
// other's when it comes back. A waiter may give up its wait, and the server's stop closes every
// one.
TEST(ConnectionRegistry, TheWaitingRoomIsSharedByStake) {
  // Every place young: none is taken.
  const auto now = ConnectionRegistry::TimePoint() + 1h;
  const ConnectionRegistry::Caps caps{.per_address = 8,
                                      .total = 3,
                                      .waiting_per_address = 3,
                                      .waiting_total = 4,
                                      .settle_time = 2s,
                                      .rotation_time = 10s,
                                      .clock = [now] { return now; }};
  ConnectionRegistry registry(caps);
  Arrivals arrivals(registry);
  for (const char* address : {"a", "b", "c"}) arrivals.Admit(address);                    // 0-2
  for (int i = 0; i < 3; ++i) ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 3-5
  EXPECT_EQ(arrivals.Admit("a").outcome, Outcome::kRefused) << "past its address's cap";  // 6
  ASSERT_EQ(arrivals.Admit("b").outcome, Outcome::kWaiting);  // 7: the room is full now
  // Stakes: "a" 4, "b" 2, "c" 1. "c" takes the waiting place of "a"'s youngest.
  const auto c = arrivals.Admit("c");  // 8
  ASSERT_EQ(c.outcome, Outcome::kWaiting);
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{5});
  // "a" 3, "b" 2, "c" 2: "a"'s dropped waiter, back, takes no one's; nor does "b".
  EXPECT_EQ(arrivals.Admit("a").outcome, Outcome::kRefused);  // 9
  EXPECT_EQ(arrivals.Admit("b").outcome, Outcome::kRefused);  // 10
  // A new address takes the youngest waiter of the richest; of those tied, the youngest of all.
  const auto d = arrivals.Admit("d");  // 11: of "a"'s 4
  ASSERT_EQ(d.outcome, Outcome::kWaiting);
  ASSERT_EQ(arrivals.Admit("e").outcome, Outcome::kWaiting);  // 12: of "c"'s 8
  ASSERT_EQ(arrivals.Admit("f").outcome, Outcome::kWaiting);  // 13: of "b"'s 7
  ASSERT_EQ(arrivals.Admit("g").outcome, Outcome::kWaiting);  // 14: of "a"'s 3
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{5, 4, 8, 7, 3}));
  // Every address has a stake of one: the room holds no one two richer, and turns away.
  EXPECT_EQ(arrivals.Admit("h").outcome, Outcome::kRefused);  // 15
  EXPECT_EQ(registry.Waiting(), 4u);

  EXPECT_TRUE(registry.StopWaiting(d.id));
  EXPECT_FALSE(registry.StopWaiting(d.id));
  EXPECT_EQ(registry.Waiting(), 3u);
  registry.CloseAll(std::chrono::milliseconds(0));
  EXPECT_EQ(registry.Waiting(), 0u);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{5, 4, 8, 7, 3, 0, 1, 2, 12, 13, 14}));
  EXPECT_TRUE(arrivals.Seated().empty());

  // A known newcomer takes the waiting place of an address not known, whatever its stake; none
  // takes a known one's.
  auto known_caps = caps;
  known_caps.known = Known({"k"});
  ConnectionRegistry known(known_caps);
  Arrivals more(known);
  for (int i = 0; i < 3; ++i) more.Admit("k");  // 0-2
  const auto a = more.Admit("a");               // 3
  ASSERT_EQ(a.outcome, Outcome::kWaiting);
  for (const char* address : {"b", "k", "k"}) {
    ASSERT_EQ(more.Admit(address).outcome, Outcome::kWaiting);  // 4-6
  }
  ASSERT_EQ(more.Admit("k").outcome, Outcome::kWaiting);  // 7: in "b"'s waiting place
  EXPECT_EQ(more.Closed(), std::vector<int>{4});
  // Among those not known, "a" holds a stake of one, "c" none: one fewer only.
  EXPECT_EQ(more.Admit("c").outcome, Outcome::kRefused);  // 8
  EXPECT_TRUE(known.StopWaiting(a.id));
  EXPECT_FALSE(known.StopWaiting(a.id));
}

// A full waiting room goes round by use too: a browser's connections, from an address that has
// used little, each take a waiting place of a flood that has used places all along, by stake while
// some address has two more and then of the one that has used the most; the flood's dropped
// waiters, back, take none of the browser's, while another newcomer shares with it by stake.
TEST(ConnectionRegistry, AFullWaitingRoomGoesRoundByUse) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry(SmallPort(now, 2, 4, Known({"owner"})));
  Arrivals arrivals(registry);
  // The owner's places are never taken; "b" and "a" wait a minute.
  for (const char* address : {"owner", "owner", "b", "b", "a", "a"}) arrivals.Admit(address);
  ASSERT_EQ(registry.Waiting(), 4u);
  now += 60s;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(arrivals.Admit("browser").outcome, Outcome::kWaiting) << i;  // 6-9
  }
  // Each time of the address that weighs the most, by its places and waiting places and then by
  // its use, of those tied the youngest waiter, whatever the addresses' names.
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{5, 3, 4, 2}));
  EXPECT_EQ(arrivals.Admit("a").outcome, Outcome::kRefused);         // 10
  EXPECT_EQ(arrivals.Admit("b").outcome, Outcome::kRefused);         // 11
  ASSERT_EQ(arrivals.Admit("newcomer").outcome, Outcome::kWaiting);  // 12
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{5, 3, 4, 2, 9}));

  // An address that has used less, but not the rotation time less, takes no waiting place by use.
  now += 1h;
  ConnectionRegistry near(SmallPort(now, 2, 4, Known({"owner"})));
  Arrivals flood(near);
  for (const char* address : {"owner", "owner", "b", "b"}) flood.Admit(address);
  now += 10s;
  for (int i = 0; i < 2; ++i) flood.Admit("a");  // 4-5
  now += 50s;
  EXPECT_EQ(flood.Admit("a").outcome, Outcome::kRefused);  // 6
  EXPECT_TRUE(flood.Closed().empty());
}

// However the addresses have used places, a waiter dropped from a full room for a newcomer comes
// back and drops no other, as a flood's would at once: the address that gave way weighed the most.
// Four addresses, each having held a place for a while a minute ago, fill a room of 6, one of them
// holding the 2 places too (young, so that none is taken); a newcomer of one of them comes, and the
// dropped waiter's address comes back.
TEST(ConnectionRegistry, ADroppedWaitersReturnDropsNoOther) {
  const std::chrono::seconds uses[] = {0s, 20s, 60s, 150s};
  const std::array<int, 4> rooms[] = {
      // waiters of "n", "d", "e" (which holds the places), "f"
      {0, 3, 2, 1}, {1, 3, 1, 1}, {0, 2, 2, 2}, {1, 2, 2, 1}, {0, 4, 1, 1}, {1, 1, 1, 3}};
  const char* const names[] = {"n", "d", "e", "f"};
  for (const auto& room : rooms) {
    for (const auto n_used : uses) {
      for (const auto d_used : uses) {
        for (const auto e_used : uses) {
          SCOPED_TRACE("waiting " + std::to_string(room[0]) + std::to_string(room[1]) +
                       std::to_string(room[2]) + std::to_string(room[3]) + "; used n " +
                       std::to_string(n_used.count()) + ", d " + std::to_string(d_used.count()) +
                       ", e " + std::to_string(e_used.count()));
          auto now = ConnectionRegistry::TimePoint() + 1h;
          ConnectionRegistry registry(SmallPort(now, 2, 6));
          Arrivals arrivals(registry);
          for (const auto& [name, used] :
               {std::pair("n", n_used), std::pair("d", d_used), std::pair("e", e_used)}) {
            arrivals.Admit(name);
            now += used;
            arrivals.Remove(arrivals.Count() - 1);
          }
          now += 60s;
          arrivals.Admit("e");
          arrivals.Admit("e");
          for (std::size_t a = 0; a < room.size(); ++a) {
            for (int i = 0; i < room[a]; ++i) {
              ASSERT_EQ(arrivals.Admit(names[a]).outcome, Outcome::kWaiting);
            }
          }
          ASSERT_EQ(registry.Waiting(), 6u);
          arrivals.Admit("n");
          ASSERT_LE(arrivals.Closed().size(), 1u);
          if (arrivals.Closed().empty()) continue;
          arrivals.Admit(arrivals.AddressOf(arrivals.Closed().back()));
          EXPECT_EQ(arrivals.Closed().size(), 1u) << "its return dropped another";
        }
      }
    }
  }
}

// Every default of the caps is one the registry runs with: with no settle or rotation time, a
// newcomer in a full room whose own address has used the most keeps its address's waiter, and a
// lighter address's newcomer takes that waiter's place. The place is a known address's, which no
// one takes.
TEST(ConnectionRegistry, ItsDefaultsAreSafe) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry({.per_address = 1,
                               .total = 1,
                               .waiting_per_address = 4,
                               .waiting_total = 2,
                               .clock = [&now] { return now; },
                               .known = Known({"a"})});
  Arrivals arrivals(registry);
  arrivals.Admit("a");                 // 0: the place
  const auto x = arrivals.Admit("x");  // 1
  ASSERT_EQ(x.outcome, Outcome::kWaiting);
  now += 60s;
  ASSERT_EQ(arrivals.Admit("y").outcome, Outcome::kWaiting);  // 2: the room full
  EXPECT_EQ(arrivals.Admit("x").outcome, Outcome::kRefused);  // 3
  EXPECT_TRUE(arrivals.Closed().empty());
  EXPECT_EQ(arrivals.Admit("z").outcome, Outcome::kWaiting);  // 4: in x's waiting place
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{1});
  EXPECT_FALSE(registry.StopWaiting(x.id));
}

// A connection in its first moments is taken for a newcomer only if it lingers, or the newcomer's
// address is known: the newcomer waits, and once the young one has settled tries again, a waiter
// ranked before it taking the room first. An address's only connection is not taken while another
// holds more; one that cannot wait takes a young one at once.
TEST(ConnectionRegistry, AConnectionInItsFirstMomentsIsTakenOnlyOnceSettledUnlessItLingers) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  const auto clock = [&now] { return now; };
  ConnectionRegistry registry({.per_address = 8,
                               .total = 3,
                               .waiting_per_address = 4,
                               .waiting_total = 8,
                               .settle_time = 2s,
                               .clock = clock});
  Arrivals arrivals(registry);
  arrivals.Admit("b");  // 0
  now += 5s;
  arrivals.Admit("a");  // 1
  arrivals.Admit("a");  // 2
  for (int n = 0; n < 3; ++n) registry.SetState(arrivals.Id(n), State::kBusy);
  // "a" holds the most, both young, and "b"'s settled one is its only: the newcomer waits, to try
  // again once the oldest of "a" settles.
  const auto c = arrivals.Admit("c");  // 3
  ASSERT_EQ(c.outcome, Outcome::kWaiting);
  EXPECT_EQ(c.retry, now + 2s);
  now += 1s;
  const auto d = arrivals.Admit("d");  // 4
  ASSERT_EQ(d.outcome, Outcome::kWaiting);
  EXPECT_EQ(d.retry, now + 1s);
  now += 500ms;
  EXPECT_EQ(registry.Retry(d.id).outcome, Outcome::kWaiting);
  EXPECT_TRUE(arrivals.Closed().empty());
  // "a"'s oldest has settled, and "d" tries first: "c", as few and older, takes it. Then every
  // address holds one, "a"'s other settled too, and "d" takes the oldest.
  now += 500ms;
  const auto seated = registry.Retry(d.id);
  EXPECT_EQ(seated.outcome, Outcome::kAdmitted);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{1, 0}));
  ASSERT_EQ(arrivals.Seated().size(), 2u);
  EXPECT_EQ(arrivals.Seated()[0].first, 3);
  EXPECT_EQ(arrivals.Seated()[1], std::make_pair(4, seated.id));
  EXPECT_EQ(registry.Retry(d.id).outcome, Outcome::kRefused) << "no longer waiting";
  // A lingering one goes at once, however young: "c"'s, just seated.
  registry.SetState(arrivals.Seated()[0].second, State::kLingering);
  EXPECT_EQ(arrivals.Admit("e").outcome, Outcome::kAdmitted);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{1, 0, 3}));

  // A newcomer that cannot wait, as one taken in while the process can open no more files, takes
  // a young one as any other; so does a known address's.
  ConnectionRegistry one_place({.per_address = 8,
                                .total = 1,
                                .waiting_per_address = 4,
                                .waiting_total = 8,
                                .settle_time = 2s,
                                .clock = clock,
                                .known = Known({"k"})});
  Arrivals newcomers(one_place);
  newcomers.Admit("a");
  EXPECT_EQ(newcomers.Admit("b").outcome, Outcome::kWaiting);
  EXPECT_EQ(newcomers.Admit("c", true).outcome, Outcome::kAdmitted);
  EXPECT_EQ(newcomers.Closed(), std::vector<int>{0});
  EXPECT_EQ(newcomers.Admit("k").outcome, Outcome::kAdmitted);
  EXPECT_EQ(newcomers.Closed(), (std::vector<int>{0, 2}));
}

// A stranger's schedule on the registry's clock, played as a flood of real clients would: from
// each of its addresses it opens its connections, opens a new one as soon as one is closed or
// turned away, and resets each place `cycle` after it was given (never, when zero). A waiter is
// let go after the waiting time, as the server lets it go.
class Flood {
 public:
  struct Client {
    std::string address;
    bool stranger = true;
    std::optional<ConnectionRegistry::Id> place;
    ConnectionRegistry::TimePoint seated{};
    std::optional<ConnectionRegistry::Id> ticket;  // while it waits
    ConnectionRegistry::TimePoint retry{};
    ConnectionRegistry::TimePoint waits_until{};
    bool closed = false;
    bool turned_away = false;  // refused, dropped from the room or let go, never seated
  };

  Flood(ConnectionRegistry& registry, const ConnectionRegistry::TimePoint& now,
        std::chrono::milliseconds cycle, std::chrono::milliseconds waiting_time = 30s)
      : registry_(registry), now_(now), cycle_(cycle), waiting_time_(waiting_time) {}

  std::shared_ptr<Client> Open(const std::string& address, bool stranger = true) {
    auto client = std::make_shared<Client>();
    client->address = address;
    client->stranger = stranger;
    const auto admission = registry_.Admit(
        address, [this, client] { Closed(*client); },
        [this, client](ConnectionRegistry::Id id) { Seated(*client, id); });
    if (admission.outcome == Outcome::kAdmitted) Seated(*client, admission.id);
    if (admission.outcome == Outcome::kWaiting) {
      client->ticket = admission.id;
      client->retry = admission.retry;
      client->waits_until = now_ + waiting_time_;
    }
    if (admission.outcome == Outcome::kRefused) client->closed = client->turned_away = true;
    clients_.push_back(client);
    return client;
  }

  // One tick of the clock, which the test has just moved on: what was closed ends (a stranger's
  // comes back), places past their cycle are reset and come back, waiters past their time are let
  // go, and waiters due try again.
  void Step() {
    const auto clients = clients_;
    clients_.clear();
    for (const auto& client : clients) {
      if (client->ticket && now_ >= client->waits_until && registry_.StopWaiting(*client->ticket)) {
        client->closed = client->turned_away = true;
      }
      const bool cycled =
          client->stranger && client->place && cycle_ > 0ms && now_ - client->seated >= cycle_;
      if (client->closed || cycled) {
        if (client->place) registry_.Remove(*client->place);
        if (client->stranger) Open(client->address);
        continue;
      }
      if (!client->place && client->ticket && now_ >= client->retry) {
        const auto again = registry_.Retry(*client->ticket);
        if (again.outcome == Outcome::kAdmitted) Seated(*client, again.id);
        if (again.outcome == Outcome::kWaiting) client->retry = again.retry;
      }
      clients_.push_back(client);
    }
  }

  // A client that is no stranger ends its connection: it goes at the next step.
  static void End(Client& client) { client.closed = true; }

  std::size_t Places() const {
    return std::count_if(clients_.begin(), clients_.end(),
                         [](const auto& client) { return client->place && !client->closed; });
  }
  // How long each place the registry took had been held.
  const std::vector<std::chrono::milliseconds>& Taken() const { return taken_; }

 private:
  void Seated(Client& client, ConnectionRegistry::Id id) {
    client.place = id;
    client.seated = now_;
    client.ticket.reset();
  }
  void Closed(Client& client) {
    client.closed = true;
    if (client.place) {
      // Its connection ends at the next step, as a closed connection's end reaches the server.
      taken_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - client.seated));
    } else {
      client.turned_away = true;
    }
  }

  ConnectionRegistry& registry_;
  const ConnectionRegistry::TimePoint& now_;
  const std::chrono::milliseconds cycle_;
  const std::chrono::milliseconds waiting_time_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<std::chrono::milliseconds> taken_;
};

constexpr auto kTick = 10ms;

// No timing of a stranger's connections keeps an address out: whatever the stranger's schedule,
// from however many addresses, once each has held places the rotation time a newcomer of an
// address holding none is seated within the settle time, and at once when its address is known.
TEST(ConnectionRegistry, NoStrangersScheduleKeepsANewcomerOut) {
  constexpr auto kSettle = 2s;
  constexpr auto kRotation = 10s;
  constexpr std::size_t kTotal = 128;
  struct Case {
    std::chrono::milliseconds cycle;
    int addresses;
    bool waiters;  // as many more waiting as the room takes
  };
  std::vector<Case> cases;
  for (const auto cycle : {500ms, 1400ms, 1900ms, 0ms}) {
    for (const int addresses : {4, 32, 128}) {
      for (const bool waiters : {false, true}) cases.push_back({cycle, addresses, waiters});
    }
  }
  for (const auto& c : cases) {
    for (const bool known : {false, true}) {
      SCOPED_TRACE(std::to_string(c.addresses) + " addresses, places reset after " +
                   std::to_string(c.cycle.count()) + " ms" + (c.waiters ? ", waiters" : "") +
                   (known ? ", the owner known" : ""));
      auto now = ConnectionRegistry::TimePoint() + 1h;
      ConnectionRegistry registry(
          {.per_address = kTotal / 4,
           .total = kTotal,
           .waiting_per_address = 8,
           .waiting_total = 2 * kTotal,
           .settle_time = kSettle,
           .rotation_time = kRotation,
           .clock = [&now] { return now; },
           .known = Known(known ? std::vector<std::string>{"owner"} : std::vector<std::string>{})});
      Flood flood(registry, now, c.cycle);
      const int each = static_cast<int>(kTotal) / c.addresses;
      const int waiting = c.waiters ? std::min(each, 8) : 0;
      for (int i = 0; i < each + waiting; ++i) {
        for (int a = 0; a < c.addresses; ++a) flood.Open("stranger" + std::to_string(a));
        // Their places given at different times, as a real flood's are.
        now += kTick;
        flood.Step();
      }
      // Long enough for every cycle to have run some rounds, and for each stranger to have held
      // places the rotation time longer than the newcomer.
      for (auto until = now + kRotation + 5s; now < until; now += kTick) flood.Step();
      ASSERT_GE(flood.Places(), kTotal) << "every place taken";

      const auto came = now;
      const auto owner = flood.Open("owner", false);
      while (!owner->place && now < came + 3 * kSettle) {
        now += kTick;
        flood.Step();
      }
      ASSERT_TRUE(owner->place) << "kept out";
      EXPECT_LE(owner->seated - came, known ? 0ms : kSettle + kTick);
    }
  }
}

// A newcomer whose neighbours begin a flood a second before it is seated as soon as the flood's
// places have settled: 250 addresses x 4 slow heads (each cut 10 s after it is seated) against 128
// places and a room of 1024, and an address beside them asking a page 18 times 1.1 s apart, each
// answered in a moment.
TEST(ConnectionRegistry, ANewcomerIsSeatedInAFloodsFirstSeconds) {
  constexpr auto kSettle = 2s;
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry({.per_address = 32,
                               .total = 128,
                               .waiting_per_address = 8,
                               .waiting_total = 1024,
                               .settle_time = kSettle,
                               .rotation_time = 10s,
                               .clock = [&now] { return now; }});
  Flood flood(registry, now, 10s);
  const auto began = now;
  for (int i = 0; i < 4; ++i) {
    for (int a = 0; a < 250; ++a) flood.Open("stranger" + std::to_string(a));
  }
  std::vector<std::shared_ptr<Flood::Client>> asked;
  std::vector<std::chrono::milliseconds> waited;
  for (; now < began + 1s + 18 * 1100ms + 5s; now += kTick) {
    if (asked.size() < 18 && now >= began + 1s + asked.size() * 1100ms) {
      asked.push_back(flood.Open("newcomer", false));
      waited.emplace_back(0);
    }
    flood.Step();
    for (std::size_t i = 0; i < asked.size(); ++i) {
      auto& request = *asked[i];
      if (!request.place || request.closed) continue;
      waited[i] = std::chrono::duration_cast<std::chrono::milliseconds>(request.seated -
                                                                        (began + 1s + i * 1100ms));
      if (now - request.seated >= 50ms) Flood::End(request);
    }
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_TRUE(asked[i]->closed && !asked[i]->turned_away) << "never seated";
    EXPECT_LE(waited[i], kSettle);
  }
}

// Where every address holds one place and waits with one more, a newcomer makes the places go
// round, as fast as the rotation time lets them and no faster: an address whose place was taken
// rests that long before it takes another's, so over minutes one newcomer costs at most one taking
// each rotation time. Without it no place moves.
TEST(ConnectionRegistry, PlacesGoRoundAtOneTakingEachRotationTimeForEachAddressWithoutOne) {
  constexpr auto kRotation = 10s;
  constexpr auto kStep = 100ms;
  const struct {
    std::size_t places;
    std::chrono::minutes run;
  } cases[] = {{4, std::chrono::minutes(30)}, {128, std::chrono::minutes(5)}};
  for (const auto& c : cases) {
    for (const bool newcomer : {false, true}) {
      SCOPED_TRACE(std::to_string(c.places) + " places" + (newcomer ? ", a newcomer" : ""));
      auto now = ConnectionRegistry::TimePoint() + 1h;
      ConnectionRegistry registry({.per_address = std::max<std::size_t>(1, c.places / 4),
                                   .total = c.places,
                                   .waiting_per_address = 8,
                                   .waiting_total = 8 * c.places,
                                   .settle_time = 2s,
                                   .rotation_time = kRotation,
                                   .clock = [&now] { return now; }});
      Flood flood(registry, now, 0ms);
      for (int round = 0; round < 2; ++round) {
        for (std::size_t a = 0; a < c.places; ++a) flood.Open("address" + std::to_string(a));
        now += kStep;
        flood.Step();
      }
      // Every place held a while.
      for (auto until = now + kRotation + 1s; now < until; now += kStep) flood.Step();
      ASSERT_EQ(flood.Places(), c.places);
      ASSERT_TRUE(flood.Taken().empty());

      const auto came = now;
      if (newcomer) EXPECT_TRUE(flood.Open("newcomer", false)->place) << "seated at once";
      for (; now < came + c.run; now += kStep) flood.Step();
      EXPECT_LE(flood.Taken().size(), newcomer ? 1 + c.run / kRotation : 0);
      EXPECT_EQ(flood.Taken().empty(), !newcomer);
    }
  }
}

// Where a port's places and its waiting room together hold every address of a flood, one each, a
// newcomer of another address is never turned away: it finds a waiting place (a dropped waiter's
// return drops no other), keeps it, and is seated within the waiting time, whatever the
// strangers' schedule.
TEST(ConnectionRegistry, ANewcomerWaitsItsTurnWhereThePlacesAndTheRoomHoldEveryAddress) {
  constexpr std::size_t kPlaces = 8;
  constexpr std::size_t kRoom = 16;
  constexpr auto kWaitingTime = 30s;
  constexpr auto kStep = 50ms;  // a tick of a flood this long
  for (const auto cycle : {1900ms, 10000ms, 0ms}) {
    for (const int addresses : {12, static_cast<int>(kPlaces + kRoom) - 2}) {
      SCOPED_TRACE(std::to_string(addresses) + " addresses x 4, places reset after " +
                   std::to_string(cycle.count()) + " ms");
      auto now = ConnectionRegistry::TimePoint() + 1h;
      ConnectionRegistry registry({.per_address = kPlaces / 4,
                                   .total = kPlaces,
                                   .waiting_per_address = 8,
                                   .waiting_total = kRoom,
                                   .settle_time = 2s,
                                   .rotation_time = 10s,
                                   .clock = [&now] { return now; }});
      Flood flood(registry, now, cycle, kWaitingTime);
      for (int i = 0; i < 4; ++i) {
        for (int a = 0; a < addresses; ++a) flood.Open("stranger" + std::to_string(a));
        now += kStep;
        flood.Step();
      }
      for (auto until = now + kWaitingTime; now < until; now += kStep) flood.Step();
      ASSERT_EQ(registry.Waiting(), kRoom) << "the room full";

      const auto came = now;
      const auto newcomer = flood.Open("newcomer", false);
      while (!newcomer->place && !newcomer->turned_away) {
        now += kStep;
        flood.Step();
      }
      EXPECT_FALSE(newcomer->turned_away);
      EXPECT_LE(newcomer->seated - came, kWaitingTime);
    }
  }
}

// A connection that ends gives its place back: both caps admit as many again, closing nothing.
TEST(ConnectionRegistry, AnEndedConnectionGivesItsPlaceBack) {
  ConnectionRegistry registry({.per_address = 2, .total = 3});
  int closed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ConnectionRegistry::Id> ids;
    for (const char* address : {"a", "a", "b"}) {
      const auto admission = registry.Admit(address, [&closed] { ++closed; }, {});
      ASSERT_EQ(admission.outcome, Outcome::kAdmitted) << address;
      registry.SetState(admission.id, State::kBusy);
      ids.push_back(admission.id);
    }
    for (const auto id : ids) registry.Remove(id);
  }
  EXPECT_EQ(closed, 0);
}

}  // namespace
}  // namespace platform
