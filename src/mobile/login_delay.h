// The wrong-password delay table (LumivantaModule.WrongPWDelay): per client, the time until which
// its next failed login is held back and the count of counted failures. Memory only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace mobile {

struct MobileRequest;

class WrongPWDelay {
 public:
  struct Entry {
    std::int64_t until_us = 0;  // platform::Microseconds() clock
    std::int64_t count = 0;
  };

  // An entry whose hold ended this long ago is forgotten, so the table cannot grow without
  // bound; holds in force and recent failures stay counted.
  static constexpr std::chrono::microseconds kForgetAfter = std::chrono::minutes(10);

  std::optional<Entry> Find(const std::string& client) const;
  // Writes the entry and drops the forgotten ones.
  void Store(const std::string& client, Entry entry, std::int64_t now_us);
  void Remove(const std::string& client);
  std::size_t Size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry> entries_;
};

// The key of the table: the remote address alone ("X-Real-IP" is anyone's to write).
std::string DelayKey(const MobileRequest& page);

// The failed-login step after a posted password matched nothing: the alert mail when it is on,
// then the hold of this client's repeated failures. Waits with the module lock released.
void FailedLogin(MobileRequest& page);

}  // namespace mobile
