// The bytes that request bodies may hold at once, shared by all connections of a server: in
// memory (the bodies being read) or on disk (the files of uploads).
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

class BodyBudget {
 public:
  // Memory freed by bodies goes back to the system once none holds any.
  enum class Held { kInMemory, kOnDisk };
  static constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

  // At most `total` bytes at once, and at most `per_address` of them for one client address.
  BodyBudget(Held held, std::size_t total, std::size_t per_address = kNoCap)
      : held_(held), total_(total), per_address_(per_address) {}

  // False, and nothing taken, when `bytes` more would pass the total or the cap of `address`.
  bool Take(std::size_t bytes, const std::string& address = {});
  // Gives back what was taken for `address`. Once no body holds memory any more, the freed memory
  // goes back to the system, so a flood of bodies leaves no lasting growth.
  void Give(std::size_t bytes, const std::string& address = {});

 private:
  const Held held_;
  const std::size_t total_;
  const std::size_t per_address_;
  std::mutex mutex_;
  std::size_t used_ = 0;
  std::size_t peak_since_idle_ = 0;
  // Only the addresses holding bytes, and only with a cap per address.
  std::map<std::string, std::size_t, std::less<>> used_by_address_;
};

// What one holder (a request's body, or its uploaded files) has taken from a budget for its
// client, given back all together when the holder goes, or sooner.
class BudgetCharge {
 public:
  BudgetCharge(std::shared_ptr<BodyBudget> budget, std::string address)
      : budget_(std::move(budget)), address_(std::move(address)) {}
  ~BudgetCharge();
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;

  // False, and nothing taken, when the budget has no room for `bytes` more.
  bool Take(std::size_t bytes);
  // Gives back all that was taken.
  void GiveBack();
  std::size_t Taken() const { return taken_; }

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::string address_;
  std::size_t taken_ = 0;
};

}  // namespace platform
