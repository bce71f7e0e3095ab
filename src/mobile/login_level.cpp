/*
 * Works out the level of a request and opens, carries and ends its login. CheckLogin tries the
 * login cookie, then, where its caller allows it, a stored camera's address, then a posted
 * password, which must pass PasswordTurn before it is compared. A right password leads through
 * OpenLogin into the context's LoginStore, and the token that comes back travels in the login
 * cookie. A later request must give the same Binding as the one that opened the login, and
 * LoginSeal ties the login to its level's stored password and the salt.
 */
#include "mobile/login_level.h"

#include <openssl/crypto.h>

#include <array>
#include <ctime>
#include <utility>

#include "core/preference_store.h"
#include "mobile/login_delay.h"
#include "mobile/login_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"

namespace mobile {
namespace {

// The stored passwords and their levels, in the order they are tried.
constexpr std::array<std::pair<const char*, std::int64_t>, 3> kPasswordLevels{{
    {"dpw", 100},
    {"apw", 20},
    {"pw", 10},
}};

// Compared as digests, in time that tells nothing of where they differ or of their lengths.
bool SamePassword(std::string_view a, std::string_view b) {
  // Both digests are 32 characters long whatever the passwords are, so the size of one is valid
  // for both in the comparison.
  const std::string digest_a = PartsDigest({a});
  const std::string digest_b = PartsDigest({b});
  return CRYPTO_memcmp(digest_a.data(), digest_b.data(), digest_a.size()) == 0;
}

// Used both to open a login and to look one up, so the two digests agree only while address, proxy
// header and browser stay the same; a change in one of them makes the cookie worth level 0.
std::string Binding(const HttpServerRequest& request) {
  return LoginBinding(ClientKey(request), request.Header("User-Agent"));
}

// One calendar month ahead of the local time now.
std::chrono::system_clock::time_point OneMonthAhead() {
  const platform::LocalDateTime now = platform::LocalNow();
  std::tm local{};
  local.tm_year = now.year - 1900;
  local.tm_mon = now.month;  // the next month (tm_mon counts from 0)
  local.tm_mday = now.day;
  local.tm_hour = now.hour;
  local.tm_min = now.minute;
  local.tm_sec = now.second;
  local.tm_isdst = -1;
  // mktime normalises fields out of range: in December tm_mon is 12, which becomes January of the
  // next year, and 31 January becomes 3 March, or 2 March in a leap year.
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The plus signs go before the percent escapes are decoded, so an escaped plus survives: "a+b%2Bc"
// gives "a b+c".
std::string FormDecode(std::string_view text) {
  std::string plus_free(text);
  for (char& c : plus_free) {
    if (c == '+') c = ' ';
  }
  return PercentDecode(plus_free);
}

}  // namespace

// An address has no blank, so the header's value can never move into the address part.
std::string ClientKey(const HttpServerRequest& request) {
  return ClientKey(request.remote_address, request.Header("X-Real-IP"));
}

std::string ClientKey(std::string_view remote_address, std::string_view real_ip) {
  std::string key(remote_address);
  if (!real_ip.empty()) key.append(" ").append(real_ip);
  return key;
}

std::string LoginSalt() {
  std::string salt = KTRModule::GetPrefsValue(kLoginSaltKey);
  return salt.empty() ? kDefaultLoginSalt : salt;
}

// A level that is not in the table has an empty seal; for the others a changed preference gives
// another digest, which is how LoginStore notices a new password.
std::string LoginSeal(std::int64_t level) {
  for (const auto& [key, password_level] : kPasswordLevels) {
    if (password_level == level) return PartsDigest({KTRModule::GetPrefsValue(key), LoginSalt()});
  }
  return {};
}

std::int64_t PasswordLevel(std::string_view password) {
  // The order decides when two levels share a password: with the same text under "dpw" and "pw"
  // the result is 100, not 10.
  for (const auto& [key, level] : kPasswordLevels) {
    const std::string stored = KTRModule::GetPrefsValue(key);
    if (!stored.empty() && SamePassword(stored, password)) return level;
  }
  return 0;
}

std::string LoginBinding(std::string_view client_key, std::string_view user_agent) {
  return PartsDigest({client_key, user_agent});
}

std::string OpenLogin(MobileContext& context, const HttpServerRequest& request,
                      std::int64_t level) {
  return OpenLogin(context, Binding(request), request.remote_address, level);
}

std::string OpenLogin(MobileContext& context, std::string_view binding, std::string_view address,
                      std::int64_t level) {
  return context.Logins().Open(level, binding, address,
                               std::chrono::system_clock::to_time_t(OneMonthAhead()));
}

platform::HttpCookie LoginCookie(std::string token, bool secure) {
  platform::HttpCookie cookie;
  cookie.name = kLoginCookie;
  cookie.value = std::move(token);
  cookie.expires = OneMonthAhead();
  cookie.path = "/";
  cookie.secure = secure;
  cookie.http_only = true;
  cookie.same_site = "Strict";
  return cookie;
}

// Only "=" separates, and what follows a second one is dropped: "pw=a=b" gives "pw" and "a", while
// "pw=a&x=1" gives "pw" and "a&x". A body without "=" is wholly field 0 and leaves "n0" in field
// 1.
EqualsFields SplitAtEquals(std::string_view body) {
  EqualsFields fields{"n0", "n0"};
  const std::size_t first = body.find('=');
  fields.field0 = body.substr(0, first);
  if (first != std::string_view::npos) {
    const std::string_view rest = body.substr(first + 1);
    fields.field1 = rest.substr(0, rest.find('='));
  }
  return fields;
}

std::string EqualsFields::Field1() const {
  return FormDecode(field1);
}

std::int64_t CheckLogin(MobileRequest& page, bool camera_address_counts) {
  const HttpServerRequest& request = page.request;
  if (const std::string& cookie = request.Cookie(kLoginCookie); !cookie.empty()) {
    const std::int64_t level =
        page.context.Logins().Level(cookie, Binding(request), platform::LocalNow().epoch);
    if (level != 0) {
      // Kept for the rest of the request; p_logout needs the token to revoke the login.
      page.login = cookie;
      return level;
    }
  }
  // This branch opens no login and sets no token, so the address has to match again on the next
  // request.
  if (camera_address_counts &&
      page.Alarm().FirstElement("//cams/cam", "ip", request.remote_address)) {
    return 20;
  }
  const EqualsFields fields = SplitAtEquals(request.body);
  if (!EqualsIgnoringCase(fields.field0, "pw")) return 0;
  // A password that has to wait or is refused also ends in 0, but it was never compared, so it
  // must not reach FailedLogin and count as a failure.
  if (!PasswordTurn(page)) return 0;
  const std::int64_t level = PasswordLevel(fields.Field1());
  if (level == 0) {
    // A wrong password opens no login, so it gets no cookie either.
    FailedLogin(page);
    return 0;
  }
  // Set here as well as in the cookie, because this request did not arrive with the new token.
  page.login = OpenLogin(page.context, request, level);
  page.response.SetCookie(LoginCookie(page.login, request.secure));
  // A right password wipes the client's failures, so its next wrong one is counted from the start.
  page.context.module.WrongPWDelay.erase(DelayKey(page));
  return level;
}

void ClearLoginCookie(HttpServerResponse& response) {
  response.ClearCookie(kLoginCookie, "/");
}

void p_logout(MobileRequest& page) {
  page.response.SetHeader("Cache-Control", kNoCache);
  // The token is empty when no login gave the level; the cookie is cleared all the same, which
  // also rids the browser of an expired one.
  if (!page.login.empty()) {
    page.context.Logins().Revoke(page.login);
    if (page.context.hooks.LoginEnded) page.context.hooks.LoginEnded(page.login);
  }
  ClearLoginCookie(page.response);
  p_login(page);
}

}  // namespace mobile
