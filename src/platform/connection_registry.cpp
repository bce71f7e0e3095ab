/*
 * Limits open connections per address and in total, making room by closing idle ones. Admit marks
 * a victim as closing and calls its close function, but the entry stays until the connection calls
 * Remove. The entries are shared under one mutex, and close functions are called only after it is
 * released. CloseAll relies on the same Remove calls to learn that the connections are gone.
 */
#include "platform/connection_registry.h"

#include <vector>

namespace platform {

ConnectionRegistry::ConnectionRegistry(std::size_t per_address, std::size_t total)
    : per_address_(per_address), total_(total) {}

// Expects the mutex to be held, as does Evict. Entries being closed are left out, so an evicted
// connection frees its place at once.
std::size_t ConnectionRegistry::Open(const std::string* address) const {
  std::size_t count = 0;
  for (const auto& [id, entry] : entries_) {
    if (!entry.closing && (address == nullptr || entry.address == *address)) ++count;
  }
  return count;
}

bool ConnectionRegistry::Evict(const std::string* address, std::function<void()>& close) {
  std::map<std::string, std::size_t> per_address;
  for (const auto& [id, entry] : entries_) {
    if (!entry.closing) ++per_address[entry.address];
  }
  Entry* victim = nullptr;
  std::size_t victim_load = 0;
  for (auto& [id, entry] : entries_) {
    // Busy connections are never chosen but do add to their address's load: an address with three
    // open and one idle loses its idle one before an address with a single idle connection does.
    if (entry.closing || !entry.idle) continue;
    if (address != nullptr && entry.address != *address) continue;
    // The map runs oldest first, so the first idle entry of the busiest address wins.
    const std::size_t load = per_address[entry.address];
    if (victim == nullptr || load > victim_load) {
      victim = &entry;
      victim_load = load;
    }
  }
  if (victim == nullptr) return false;
  victim->closing = true;
  close = victim->close;
  return true;
}

std::optional<ConnectionRegistry::Id> ConnectionRegistry::Admit(const std::string& address,
                                                                std::function<void()> close) {
  std::vector<std::function<void()>> closing;
  std::optional<Id> admitted;
  {
    std::lock_guard lock(mutex_);
    std::function<void()> victim;
    bool room = true;
    if (Open(&address) >= per_address_) {
      room = Evict(&address, victim);
      if (victim) closing.push_back(std::move(victim));
    }
    // Counted after the first eviction, so a place freed for the address also counts towards the
    // total.
    if (room && Open(nullptr) >= total_) {
      room = Evict(nullptr, victim);
      if (victim) closing.push_back(std::move(victim));
    }
    if (room) {
      admitted = next_++;
      entries_.emplace(*admitted, Entry{address, std::move(close)});
    }
  }
  // Outside the registry's lock: a close call may come back to Remove.
  for (const auto& call : closing) call();
  return admitted;
}

void ConnectionRegistry::SetIdle(Id id, bool idle) {
  std::lock_guard lock(mutex_);
  // An id that has already been removed is ignored.
  if (const auto found = entries_.find(id); found != entries_.end()) found->second.idle = idle;
}

void ConnectionRegistry::Remove(Id id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  removed_.notify_all();
}

// Returns false if entries remain when the limit passes. A connection admitted during the wait is
// not closed here, yet it must also be removed before the result can be true.
bool ConnectionRegistry::CloseAll(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      entry.closing = true;
      closing.push_back(entry.close);
    }
  }
  for (const auto& call : closing) call();
  std::unique_lock lock(mutex_);
  return removed_.wait_for(lock, limit, [this] { return entries_.empty(); });
}

std::size_t ConnectionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace platform
