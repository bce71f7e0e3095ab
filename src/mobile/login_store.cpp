/*
 * Keeps the logins in memory, oldest first, and mirrors them in a text file with one line each.
 * Open makes a token, stores only digests derived from it and returns the token itself; Level
 * finds the login again by hashing the token it is given. Expiry and client are checked at each
 * lookup, but a changed password is noticed only by DropEnded, so the owner must call that after
 * the seals may have changed. Open, Revoke and DropEnded rewrite the file when they change the
 * list.
 */
#include "mobile/login_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/hex.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/ordered_write.h"
#include "platform/random_bytes.h"

namespace mobile {
namespace {

// 16 random bytes give 32 hex digits, which need no escaping in a cookie.
std::string NewToken() {
  return core::HexEncode(platform::RandomBytes(16));
}

std::string IdOf(std::string_view token) {
  return PartsDigest({token});
}

}  // namespace

// The lengths keep the borders apart: {"ab", "c"} is hashed as "2:ab1:c" and {"a", "bc"} as
// "1:a2:bc", though both join to "abc".
std::string PartsDigest(std::initializer_list<std::string_view> parts) {
  std::string input;
  for (std::string_view part : parts) {
    input.append(std::to_string(part.size())).append(":").append(part);
  }
  return core::HexEncode(platform::Md5(input));
}

LoginStore::LoginStore(std::filesystem::path file, SealOf seal_of, std::time_t now)
    : file_(std::move(file)), seal_of_(std::move(seal_of)) {
  std::string text;
  try {
    text = platform::ReadFile(file_);
  } catch (const std::system_error&) {
    return;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Login login;
    // Same order as Save writes. A line that lacks one of these five fields, or has text where a
    // number belongs, is skipped and the rest still load.
    if (fields >> login.id >> login.level >> login.expires >> login.bound >> login.sealed) {
      // The address may be missing: such a login lives on, only its address is not known at start.
      fields >> login.address;
      logins_.push_back(std::move(login));
    }
  }
  // Only a hand-made file holds more; the newest of each level stay.
  std::set<std::int64_t> levels;
  // The levels are collected first because Trim erases from logins_, which would invalidate a loop
  // running over it.
  for (const Login& login : logins_) levels.insert(login.level);
  for (const std::int64_t level : levels) Trim(level, kMaxLoginsPerLevel);
  DropEnded(now);
}

std::string LoginStore::Open(std::int64_t level, std::string_view binding, std::string_view address,
                             std::time_t expires) {
  const std::string token = NewToken();
  Login login;
  login.id = IdOf(token);
  login.level = level;
  login.expires = expires;
  // Mixing in the id makes the digests differ between two logins of the same client and password,
  // so the file does not show that they belong together.
  login.bound = PartsDigest({login.id, binding});
  login.sealed = PartsDigest({login.id, seal_of_(level)});
  login.address = address;
  // Makes room before the new login is added: a level with 64 logins is cut to 63 and ends at 64
  // again. Other levels are untouched.
  Trim(level, kMaxLoginsPerLevel - 1);
  logins_.push_back(std::move(login));
  Save();
  return token;
}

std::int64_t LoginStore::Level(std::string_view token, std::string_view binding,
                               std::time_t now) const {
  const std::string id = IdOf(token);
  for (const Login& login : logins_) {
    if (login.id != id) continue;
    // A login whose expiry equals `now` has already ended. It stays in the list, as this method
    // changes nothing; DropEnded removes it.
    if (login.expires <= now || login.bound != PartsDigest({id, binding})) return 0;
    return login.level;
  }
  return 0;
}

std::vector<LoginStore::Client> LoginStore::LivingClients(std::time_t now) const {
  std::vector<Client> clients;
  for (const Login& login : logins_) {
    if (login.expires > now && !login.address.empty()) {
      clients.push_back({login.address, login.expires});
    }
  }
  return clients;
}

void LoginStore::Revoke(std::string_view token) {
  const std::string id = IdOf(token);
  if (std::erase_if(logins_, [&id](const Login& login) { return login.id == id; }) != 0) Save();
}

void LoginStore::DropEnded(std::time_t now) {
  // Remembers each level's seal for this pass, so seal_of_ runs once per level and not once per
  // login.
  std::map<std::int64_t, std::string> seals;
  const auto ended = [&](const Login& login) {
    auto seal = seals.find(login.level);
    if (seal == seals.end()) seal = seals.emplace(login.level, seal_of_(login.level)).first;
    return login.expires <= now || login.sealed != PartsDigest({login.id, seal->second});
  };
  if (std::erase_if(logins_, ended) != 0) Save();
}

void LoginStore::Trim(std::int64_t level, std::size_t keep) {
  auto count = static_cast<std::size_t>(
      std::ranges::count_if(logins_, [level](const Login& login) { return login.level == level; }));
  // Oldest first: the first ones of the level go.
  for (auto it = logins_.begin(); it != logins_.end() && count > keep;) {
    if (it->level != level) {
      ++it;
      continue;
    }
    // erase returns the element after the removed one, so the iterator must not be advanced as
    // well.
    it = logins_.erase(it);
    --count;
  }
}

void LoginStore::Save() const {
  std::ostringstream text;
  for (const Login& login : logins_) {
    text << login.id << ' ' << login.level << ' ' << login.expires << ' ' << login.bound << ' '
         << login.sealed;
    // The address comes last because it may be absent; the line then has five fields, which the
    // constructor accepts.
    if (!login.address.empty()) text << ' ' << login.address;
    text << '\n';
  }
  platform::WriteFileInOrder(file_, text.str());
}

}  // namespace mobile
