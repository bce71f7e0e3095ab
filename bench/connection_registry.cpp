// What one admission costs the places' registry of a full port, on its own clock: 512 places (128
// an address) held by strangers from 128 addresses x 4, slow heads still young; its waiting room
// of 1024 (8 an address) full of 128 x 8 more of them; and the household's addresses known by their
// logins (none, or the 64 the daemon keeps), which come and go nowhere here. Then a burst of 600
// newcomers, each followed by its end:
//  - known (a living login, 10.77.0.2): it takes a stranger's place at once and then closes; the
//    stranger's connection is removed, and the place its close freed seats one of its waiters;
//  - not known (50 addresses in turn): the places too young to take, it waits, dropping a
//    stranger's youngest waiter from the full room, and then stops waiting.
// The strangers come back at once as a flood does: every connection ended opens again, and one
// turned away tries again once the newcomer has gone, so each newcomer meets the same full port.
// The clock stands still: a burst is over within the settle time.
//
// Reported: the CPU time a newcomer costs the registry, its own call and everything it sets off
// (per_admission), and the newcomer's Admit call alone, in wall time (admit_alone).
//   build/bench/bench_connection_registry --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_server/connection_registry.h"
#include "platform/http_server/known_addresses.h"

namespace {

using platform::ConnectionRegistry;
using platform::KnownAddresses;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kStrangers = 128;
constexpr std::size_t kPlacesEach = 4;
constexpr std::size_t kWaitingEach = 8;
constexpr std::size_t kPlaces = 512;
constexpr std::size_t kRoom = 1024;
constexpr std::size_t kBurst = 600;
constexpr std::size_t kNewcomerAddresses = 50;
const std::string kOwner = "10.77.0.2";

std::string StrangerAddress(std::size_t i) {
  return "10.77.0." + std::to_string(3 + i);
}
// Not on the port now: the household's other phones and computers.
std::string KnownAddress(std::size_t i) {
  return "10.77.1." + std::to_string(i);
}
std::string NewcomerAddress(std::size_t i) {
  return "10.77.0." + std::to_string(200 + i % kNewcomerAddresses);
}

// One connection as the server holds it: its place, or its ticket while it waits.
struct Connection {
  std::string address;
  ConnectionRegistry::Id id = 0;
  bool waiting = false;
};

// The strangers' connections: each opens again at once when it ends; one turned away tries again
// at the next ReturnTurnedAway.
class Flood {
 public:
  explicit Flood(ConnectionRegistry& registry) : registry_(registry) {}

  void Open(const std::string& address) {
    auto connection = std::make_shared<Connection>(Connection{address});
    const auto admission = registry_.Admit(
        address, [this, connection] { ended_.push_back(connection); },
        [this, connection](ConnectionRegistry::Id id) {
          connection->id = id;
          connection->waiting = false;
          ++seated_;
        });
    switch (admission.outcome) {
      case ConnectionRegistry::Outcome::kAdmitted:
        connection->id = admission.id;
        ++seated_;
        break;
      case ConnectionRegistry::Outcome::kWaiting:
        connection->id = admission.id;
        connection->waiting = true;
        break;
      case ConnectionRegistry::Outcome::kRefused:
        turned_away_.push_back(address);
        break;
    }
  }

  // The server's side of each close the registry asked for, and the flood's return.
  void Settle() {
    while (!ended_.empty()) {
      const std::shared_ptr<Connection> connection = std::move(ended_.front());
      ended_.pop_front();
      if (!connection->waiting) {
        registry_.Remove(connection->id);
        --seated_;
      }
      Open(connection->address);
    }
  }

  void ReturnTurnedAway() {
    std::vector<std::string> again = std::exchange(turned_away_, {});
    for (const auto& address : again) Open(address);
    Settle();
  }

  // Its connections holding places, whether admitted at once or seated from the waiting room.
  std::size_t Seated() const { return seated_; }
  std::size_t TurnedAway() const { return turned_away_.size(); }

 private:
  ConnectionRegistry& registry_;
  std::deque<std::shared_ptr<Connection>> ended_;
  std::vector<std::string> turned_away_;
  std::size_t seated_ = 0;
};

struct Port {
  explicit Port(std::size_t known_count, bool owner_known)
      : known(std::make_shared<KnownAddresses>(KnownAddresses::Limits{
            .keep = std::chrono::hours(30 * 24), .most = 64, .clock = [this] { return now; }})),
        registry({.per_address = 128,
                  .total = kPlaces,
                  .waiting_per_address = kWaitingEach,
                  .waiting_total = kRoom,
                  .settle_time = std::chrono::seconds(2),
                  .rotation_time = std::chrono::seconds(10),
                  .clock = [this] { return now; },
                  .known = known}),
        flood(registry) {
    for (std::size_t i = owner_known ? 1 : 0; i < known_count; ++i) {
      known->ShowedLogin(KnownAddress(i));
    }
    if (owner_known) known->ShowedLogin(kOwner);
    // Round by round, so that no address gets ahead of another by a free place.
    for (std::size_t round = 0; round < kPlacesEach + kWaitingEach; ++round) {
      for (std::size_t i = 0; i < kStrangers; ++i) flood.Open(StrangerAddress(i));
    }
  }

  // Whether the strangers hold every place and waiting place, none turned away.
  bool Full() const {
    return flood.Seated() == kPlaces && registry.Waiting() == kRoom && flood.TurnedAway() == 0;
  }

  TimePoint now = std::chrono::steady_clock::now();
  std::shared_ptr<KnownAddresses> known;
  ConnectionRegistry registry;
  Flood flood;
};

// One newcomer and its end; what it got.
ConnectionRegistry::Outcome Newcomer(Port& port, const std::string& address,
                                     std::chrono::nanoseconds& admit_alone) {
  auto newcomer = std::make_shared<Connection>(Connection{address});
  const auto started = std::chrono::steady_clock::now();
  const auto admission = port.registry.Admit(
      address, [] {}, [newcomer](ConnectionRegistry::Id id) { newcomer->id = id; });
  admit_alone += std::chrono::steady_clock::now() - started;
  port.flood.Settle();
  if (admission.outcome == ConnectionRegistry::Outcome::kAdmitted) {
    port.registry.Remove(admission.id);
  } else if (admission.outcome == ConnectionRegistry::Outcome::kWaiting) {
    port.registry.StopWaiting(admission.id);
  }
  port.flood.Settle();
  port.flood.ReturnTurnedAway();
  return admission.outcome;
}

void Burst(benchmark::State& state, bool known_newcomer) {
  const auto known_count = static_cast<std::size_t>(state.range(0));
  Port port(known_count, known_newcomer);
  if (!port.Full()) {
    state.SkipWithError("the strangers do not fill the port");
    return;
  }
  const auto expected = known_newcomer ? ConnectionRegistry::Outcome::kAdmitted
                                       : ConnectionRegistry::Outcome::kWaiting;
  std::chrono::nanoseconds admit_alone{0};
  std::size_t unexpected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBurst; ++i) {
      const std::string& address = known_newcomer ? kOwner : NewcomerAddress(i);
      if (Newcomer(port, address, admit_alone) != expected) ++unexpected;
    }
  }
  // The burst measured what it says only where every newcomer met the same full port.
  if (unexpected != 0 || !port.Full()) {
    state.SkipWithError("the port did not stay as it was: another path was measured");
    return;
  }
  const double admissions = static_cast<double>(kBurst * state.iterations());
  state.counters["per_admission"] = benchmark::Counter(
      static_cast<double>(kBurst),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["admit_alone"] = std::chrono::duration<double>(admit_alone).count() / admissions;
}

void BM_KnownNewcomers(benchmark::State& state) {
  Burst(state, true);
}
void BM_NewcomersNotKnown(benchmark::State& state) {
  Burst(state, false);
}

// Known addresses in all: the owner's alone, or 64 with it.
BENCHMARK(BM_KnownNewcomers)->ArgName("known")->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewcomersNotKnown)->ArgName("known")->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
