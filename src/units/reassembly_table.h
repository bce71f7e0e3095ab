// Reassembly of 29-byte frames that a unit may send in several datagrams, one entry per sender
// address. A complete frame is taken out of the table before anyone handles it, so a handler
// that fails cannot leave bytes behind to spoil the sender's next frame; an entry still short of
// a frame a second after its first datagram is dropped, so a stray fragment cannot either.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace units {

class ReassemblyTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPartialLifetime{1000};

  // Appends `bytes` to the entry of `address`. Exactly 29 bytes: the entry is removed and its
  // bytes returned. More: the entry is removed and everything in it discarded. Fewer: kept.
  std::optional<std::string> Append(const std::string& address, std::string_view bytes,
                                    Clock::time_point now = Clock::now());
  // True when `address` has an entry that is still waiting for more bytes.
  bool HasPending(const std::string& address, Clock::time_point now = Clock::now());
  void Erase(const std::string& address) { entries_.erase(address); }
  void clear() { entries_.clear(); }
  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string bytes;
    Clock::time_point started;
  };
  void DropStale(const std::string& address, Clock::time_point now);

  std::map<std::string, Entry> entries_;
};

}  // namespace units
