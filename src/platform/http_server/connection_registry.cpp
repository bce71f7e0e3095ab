#include "platform/http_server/connection_registry.h"

#include <algorithm>
#include <vector>

namespace platform {

ConnectionRegistry::ConnectionRegistry(std::size_t per_address, std::size_t total, bool share)
    : per_address_(per_address), total_(total), share_(share) {}

std::size_t ConnectionRegistry::Open(const std::string& address) const {
  const auto found = open_.find(address);
  return found == open_.end() ? 0 : found->second;
}

std::size_t ConnectionRegistry::OpenInAll() const {
  std::size_t count = 0;
  for (const auto& [address, open] : open_) count += open;
  return count;
}

void ConnectionRegistry::Forget(Entry& entry) {
  const auto found = open_.find(entry.address);
  if (--found->second == 0) open_.erase(found);
}

template <class Candidate>
ConnectionRegistry::Entry* ConnectionRegistry::Oldest(const Candidate& candidate) {
  Entry* serving_login = nullptr;
  // The map runs oldest first.
  for (auto& [id, entry] : entries_) {
    if (entry.closing || !candidate(entry)) continue;
    if (!entry.serves_login) return &entry;
    if (serving_login == nullptr) serving_login = &entry;
  }
  return serving_login;
}

ConnectionRegistry::Entry* ConnectionRegistry::VictimForTotalCap(const std::string& address) {
  std::size_t most = 0;
  for (const auto& [holder, open] : open_) most = std::max(most, open);
  if (!share_) {
    // As before the sharing: the oldest idle connection of the busiest address that has one.
    Entry* victim = nullptr;
    for (auto& [id, entry] : entries_) {
      if (entry.closing || !entry.idle) continue;
      if (victim == nullptr || Open(entry.address) > Open(victim->address)) victim = &entry;
    }
    return victim;
  }
  if (Open(address) < most) {
    return Oldest([&](const Entry& entry) { return Open(entry.address) == most; });
  }
  if (Entry* idle =
          Oldest([&](const Entry& entry) { return entry.idle && Open(entry.address) == most; })) {
    return idle;
  }
  return Oldest(
      [&](const Entry& entry) { return entry.address == address && !entry.serves_login; });
}

std::optional<ConnectionRegistry::Id> ConnectionRegistry::Admit(const std::string& address,
                                                                std::function<void()> close,
                                                                bool out_of_descriptors) {
  std::vector<std::function<void()>> closing;
  std::optional<Id> admitted;
  {
    std::lock_guard lock(mutex_);
    const auto give_up = [&](Entry* victim) {
      if (victim == nullptr) return false;
      victim->closing = true;
      Forget(*victim);
      closing.push_back(victim->close);
      return true;
    };
    bool room = true;
    bool made_room = false;
    if (Open(address) >= per_address_) {
      room = made_room = give_up(
          Oldest([&](const Entry& entry) { return entry.idle && entry.address == address; }));
    }
    if (room && (OpenInAll() >= total_ || (out_of_descriptors && !made_room))) {
      room = give_up(VictimForTotalCap(address));
    }
    if (room) {
      admitted = next_++;
      entries_.emplace(*admitted, Entry{address, std::move(close)});
      ++open_[address];
    }
  }
  // Outside the registry's lock: a close call may come back to Remove.
  for (const auto& call : closing) call();
  return admitted;
}

void ConnectionRegistry::SetIdle(Id id, bool idle) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) found->second.idle = idle;
}

void ConnectionRegistry::SetServesLogin(Id id) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) {
    found->second.serves_login = true;
  }
}

void ConnectionRegistry::Remove(Id id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  if (!found->second.closing) Forget(found->second);
  entries_.erase(found);
  removed_.notify_all();
}

bool ConnectionRegistry::CloseAll(std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (!entry.closing) Forget(entry);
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
