// The room that answers held back on purpose for clients without a login (a wrong password's
// delay, a refused recovery address) may take of the HTTP server's connections. A held answer
// keeps its connection busy, and the server makes room only by closing idle ones; so these holds
// take places from an allowance per client and one in all, set far below the server's connection
// caps, and no number of addresses holding answers can fill them.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http_server/response.h"

namespace mobile {

struct HoldLimits {
  // A person at one device waits for one answer at a time; four leave room for a second tab or a
  // retry. 64 in all is an eighth of the server's 512 connections and half of one address's 128:
  // with every place taken, 448 connections stay for everyone else. Sixteen addresses holding
  // their four fill it.
  std::size_t per_client = 4;
  std::size_t total = 64;
};

class HoldAllowance {
 public:
  // One held answer's place; given back when the last copy goes (with the hold that keeps it).
  class Place;

  explicit HoldAllowance(HoldLimits limits = {});

  // A place for one more held answer of `client` (keyed as the delay table keys it); none when
  // the client's places or all places are taken. Safe from any thread.
  std::shared_ptr<const Place> Take(const std::string& client);

  // Only while no place is taken (tests and benchmarks set other limits).
  void SetLimits(HoldLimits limits) { counts_->limits = limits; }

 private:
  struct Counts {
    HoldLimits limits;
    std::mutex mutex;
    std::map<std::string, std::size_t> by_client;
    std::size_t total = 0;
  };
  std::shared_ptr<Counts> counts_;
};

using HeldPlace = std::shared_ptr<const HoldAllowance::Place>;

// The answer to a request that would be held past the allowance: 429, decided nothing, with
// "Retry-After" the whole seconds of `wait` (at least one).
void AnswerPastAllowance(platform::HttpServerResponse& response, std::chrono::microseconds wait);

}  // namespace mobile
