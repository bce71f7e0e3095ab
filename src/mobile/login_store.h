// The logins the daemon has handed out. A login is a random token that the browser keeps in its
// login cookie and the daemon keeps here, so that it can be ended: by logout, by a new password
// for its level, by its expiry, or by newer logins of its level once that level's share of the
// store is full (a lower level can never push out an admin's login). The store is saved
// owner-only in the preference folder after every change, so a restart keeps every login.
//
// The file holds no token: a login is found by a digest of its token, and its client and password
// are kept as digests too. Beside them it keeps the address the login was made from, so that a
// restart knows the owner's addresses before their first request. Used under the module lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mobile {

inline constexpr const char* kLoginsFileName = "LumivantaDaemon_logins.txt";

// 32 upper-case hex digits of the MD5 of the parts, each preceded by its length in bytes and ":",
// so that no part can take bytes from its neighbour.
std::string PartsDigest(std::initializer_list<std::string_view> parts);

class LoginStore {
 public:
  // Logins kept of each level: a household's phones and browsers, with room to spare.
  static constexpr std::size_t kMaxLoginsPerLevel = 64;

  // The seal of a level: what a login of that level depends on (its stored password); a login
  // ends when the seal of its level changes.
  using SealOf = std::function<std::string(std::int64_t level)>;

  // Loads `file` (a missing or unreadable one holds no logins) and drops the logins that have
  // expired or whose seal is no longer the one `seal_of` gives.
  LoginStore(std::filesystem::path file, SealOf seal_of, std::time_t now);

  // A new login of `level` for requests bound as `binding` (the client), made from the remote
  // address `address` (the connection's, never a header's), until `expires`. The oldest login of
  // the same level goes when that level has its full share. Returns the token for the cookie.
  std::string Open(std::int64_t level, std::string_view binding, std::string_view address,
                   std::time_t expires);
  // The level of the login `token` for a request bound as `binding`; 0 when there is no such
  // login, it has expired or it was made for another client.
  std::int64_t Level(std::string_view token, std::string_view binding, std::time_t now) const;
  // Ends the login `token`; nothing when there is none.
  void Revoke(std::string_view token);
  // Ends the logins that have expired and those whose level has another seal now (a password
  // changed).
  void DropEnded(std::time_t now);

  std::size_t Size() const { return logins_.size(); }

  // The address of each login that lives at `now`, with the login's expiry; a login read from a
  // line without its address has none and is left out.
  struct Client {
    std::string address;
    std::time_t expires = 0;
  };
  std::vector<Client> LivingClients(std::time_t now) const;

 private:
  struct Login {
    std::string id;  // digest of the token
    std::int64_t level = 0;
    std::time_t expires = 0;
    std::string bound;   // digest of id and binding
    std::string sealed;  // digest of id and the seal of the level
    std::string address;
  };

  void Save() const;
  // Drops the oldest logins of `level` until at most `keep` are left.
  void Trim(std::int64_t level, std::size_t keep);

  std::filesystem::path file_;
  SealOf seal_of_;
  std::vector<Login> logins_;  // oldest first
};

}  // namespace mobile
