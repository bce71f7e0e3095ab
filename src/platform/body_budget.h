// The memory that request bodies may take at once, shared by all connections of a server.
#pragma once

#include <cstddef>
#include <mutex>

namespace platform {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : total_(total) {}

  // False, and nothing taken, when `bytes` more would pass the total.
  bool Take(std::size_t bytes);
  // Gives back what was taken. Once no body is held any more, the freed memory goes back to the
  // system, so a flood of bodies leaves no lasting growth.
  void Give(std::size_t bytes);

 private:
  const std::size_t total_;
  std::mutex mutex_;
  std::size_t used_ = 0;
  std::size_t peak_since_idle_ = 0;
};

}  // namespace platform
