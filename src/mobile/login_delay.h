// The wrong-password delay table (LumivantaModule.WrongPWDelay): per client, "until:count", the
// time until which its next failed login is held back (platform::Microseconds) and the count of
// counted failures. Memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace mobile {

struct MobileRequest;

using WrongPWDelayTable = std::map<std::string, std::string>;

struct DelayEntry {
  std::int64_t until_us = 0;
  std::int64_t count = 0;
};

// An entry whose hold ended this long ago is forgotten, so the table cannot grow without bound;
// holds in force and recent failures stay counted.
inline constexpr std::chrono::microseconds kForgetDelayAfter = std::chrono::minutes(10);

std::optional<DelayEntry> FindDelay(const WrongPWDelayTable& table, const std::string& client);
// Writes the entry and drops the forgotten ones.
void StoreDelay(WrongPWDelayTable& table, const std::string& client, DelayEntry entry,
                std::int64_t now_us);

// The key of the table: the remote address alone ("X-Real-IP" is anyone's to write).
std::string DelayKey(const MobileRequest& page);

// Whether a posted password may be checked now. Not before its client's delay allows: a
// password checked at once, however late its answer, would make the delay worth nothing against
// many requests at a time. True when it may. Else the request waits, keeping a place of the
// held-answer allowance (page.password_waits_until_us and page.held_place set), or, past the
// allowance, is refused with its password unchecked (page.password_refused_for set).
bool PasswordTurn(MobileRequest& page);

// The failed-login step after a posted password matched nothing, once PasswordTurn let it be
// checked: the alert mail when it is on, then the client's next delay.
void FailedLogin(MobileRequest& page);

}  // namespace mobile
