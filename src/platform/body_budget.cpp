#include "platform/body_budget.h"

#include <malloc.h>

namespace platform {
namespace {

// Below this the allocator's own caching is cheaper than giving pages back.
constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

}  // namespace

bool BodyBudget::Take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > total_ - used_) return false;
  used_ += bytes;
  if (used_ > peak_since_idle_) peak_since_idle_ = used_;
  return true;
}

void BodyBudget::Give(std::size_t bytes) {
  bool trim = false;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes < used_ ? bytes : used_;
    if (used_ == 0 && peak_since_idle_ >= kTrimAfter) {
      peak_since_idle_ = 0;
      trim = true;
    }
  }
  if (trim) malloc_trim(0);
}

}  // namespace platform
