// The open connections of a server by client address, with the caps that keep one client from
// taking every connection: per address and in total.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class ConnectionRegistry {
 public:
  using Id = std::uint64_t;

  ConnectionRegistry(std::size_t per_address, std::size_t total);

  // Admits a connection from `address`; `close` ends it should its room be needed later. Where a
  // cap is reached, the oldest idle connection of the busiest address (of `address` itself for
  // its own cap) is closed to make room; nothing when no idle one can go.
  std::optional<Id> Admit(const std::string& address, std::function<void()> close);
  // Idle: still sending its request, or done with its answer and only lingering. Only idle
  // connections are closed to make room; a busy one is being answered or holds its answer.
  void SetIdle(Id id, bool idle);
  void Remove(Id id);

  // Closes every connection and waits until all have been removed, or `limit` has passed.
  bool CloseAll(std::chrono::milliseconds limit);
  std::size_t Count() const;

 private:
  struct Entry {
    std::string address;
    std::function<void()> close;
    bool idle = true;
    bool closing = false;
  };

  std::size_t Open(const std::string* address) const;
  // Marks the victim closing and hands its close call out; false when there is none.
  bool Evict(const std::string* address, std::function<void()>& close);

  const std::size_t per_address_;
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  std::map<Id, Entry> entries_;  // by id: the oldest first
  Id next_ = 1;
};

}  // namespace platform
