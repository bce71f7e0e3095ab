/*
 * Counts bytes against a shared total and an optional cap per address, under one mutex. A charge
 * sums its successful takes and returns them in one call, at the latest on destruction.
 */
#include "platform/http_server/body_budget.h"

#include <malloc.h>

#include <utility>

namespace platform {
namespace {

// Below this the allocator's own caching is cheaper than giving pages back.
constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

}  // namespace

bool BodyBudget::Take(std::size_t bytes, const std::string& address) {
  std::lock_guard lock(mutex_);
  // Subtracting cannot wrap, as used_ never passes total_: with 90 of 100 used, 10 fits and 11
  // does not.
  if (bytes > total_ - used_) return false;
  if (per_address_ != kNoCap) {
    const auto [mine, added] = used_by_address_.try_emplace(address, 0);
    if (bytes > per_address_ - mine->second) {
      // A refused newcomer leaves no entry behind.
      if (added) used_by_address_.erase(mine);
      return false;
    }
    mine->second += bytes;
  }
  used_ += bytes;
  if (used_ > peak_since_idle_) peak_since_idle_ = used_;
  return true;
}

void BodyBudget::Give(std::size_t bytes, const std::string& address) {
  bool trim = false;
  {
    std::lock_guard lock(mutex_);
    // Clamped, since an unsigned count would wrap below zero.
    used_ -= bytes < used_ ? bytes : used_;
    if (const auto mine = used_by_address_.find(address); mine != used_by_address_.end()) {
      mine->second -= bytes < mine->second ? bytes : mine->second;
      if (mine->second == 0) used_by_address_.erase(mine);
    }
    if (held_ == Held::kInMemory && used_ == 0 && peak_since_idle_ >= kTrimAfter) {
      peak_since_idle_ = 0;
      trim = true;
    }
  }
  // Outside the lock, so other takers need not wait for the trim.
  if (trim) malloc_trim(0);
}

BudgetCharge::~BudgetCharge() {
  GiveBack();
}

void BudgetCharge::GiveBack() {
  // Zeroed as it is given, so the destructor returns nothing twice.
  if (taken_ > 0) budget_->Give(std::exchange(taken_, 0), address_);
}

bool BudgetCharge::Take(std::size_t bytes) {
  if (!budget_->Take(bytes, address_)) return false;
  taken_ += bytes;
  return true;
}

}  // namespace platform
