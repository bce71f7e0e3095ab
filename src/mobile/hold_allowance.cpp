/*
 * Counts the held answers per client and in all, and lends each one a shared Place whose
 * destructor gives it back. When Take returns none, AnswerPastAllowance can write the refusal.
 */
#include "mobile/hold_allowance.h"

#include <algorithm>
#include <string>
#include <utility>

namespace mobile {

class HoldAllowance::Place {
 public:
  Place(std::shared_ptr<Counts> counts, std::string client)
      : counts_(std::move(counts)), client_(std::move(client)) {}
  ~Place() {
    const std::lock_guard lock(counts_->mutex);
    --counts_->total;
    // Dropping the entry at zero keeps the map to clients that hold a place now.
    if (--counts_->by_client[client_] == 0) counts_->by_client.erase(client_);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  std::shared_ptr<Counts> counts_;  // kept alive by the places still held
  std::string client_;
};

HoldAllowance::HoldAllowance(HoldLimits limits) : counts_(std::make_shared<Counts>()) {
  counts_->limits = limits;
}

std::shared_ptr<const HoldAllowance::Place> HoldAllowance::Take(const std::string& client) {
  {
    // Check and count share one lock, so two threads cannot both take the last place.
    const std::lock_guard lock(counts_->mutex);
    const auto found = counts_->by_client.find(client);
    const std::size_t held = found == counts_->by_client.end() ? 0 : found->second;
    if (held >= counts_->limits.per_client || counts_->total >= counts_->limits.total) return {};
    ++counts_->by_client[client];
    ++counts_->total;
  }
  return std::make_shared<const Place>(counts_, client);
}

void AnswerPastAllowance(platform::HttpServerResponse& response, std::chrono::microseconds wait) {
  // Rounded up so that a client does not return too soon: 1200000 us gives 2, and zero or less
  // gives 1.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  response.status = 429;
  response.SetHeader("Retry-After", std::to_string(std::max<decltype(seconds)>(seconds, 1)));
}

}  // namespace mobile
