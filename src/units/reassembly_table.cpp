/*
 * Joins datagram pieces per sender until they make one packet, such as 20 bytes and then 9. Append
 * and HasPending each drop an expired entry first, but only for the address they are given. Other
 * senders' entries stay as they are.
 */
#include "units/reassembly_table.h"

#include "units/unit_command_packet.h"

namespace units {

void ReassemblyTable::DropStale(const std::string& address, Clock::time_point now) {
  auto found = entries_.find(address);
  if (found != entries_.end() && now - found->second.started > kPartialLifetime) {
    entries_.erase(found);
  }
}

std::optional<std::string> ReassemblyTable::Append(const std::string& address,
                                                   std::string_view bytes, Clock::time_point now) {
  DropStale(address, now);
  // An entry already there keeps its `started`, so later pieces do not prolong its life.
  auto [entry, made] = entries_.try_emplace(address, Entry{std::string(), now});
  entry->second.bytes.append(bytes);
  if (entry->second.bytes.size() < kPacketSize) return std::nullopt;
  std::string frame = std::move(entry->second.bytes);
  entries_.erase(entry);
  if (frame.size() > kPacketSize) return std::nullopt;
  return frame;
}

bool ReassemblyTable::HasPending(const std::string& address, Clock::time_point now) {
  DropStale(address, now);
  return entries_.contains(address);
}

}  // namespace units
