#include "mobile/login_level.h"

#include <openssl/crypto.h>

#include <array>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "core/hex.h"
#include "core/preference_store.h"
#include "mobile/login_delay.h"
#include "mobile/login_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"
#include "platform/md5.h"

namespace mobile {
namespace {

// The stored passwords and their levels, in the order they are tried.
constexpr std::array<std::pair<const char*, std::int64_t>, 3> kPasswordLevels{{
    {"dpw", 100},
    {"apw", 20},
    {"pw", 10},
}};

bool SameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The level the cookie value proves; an empty stored password proves nothing.
std::int64_t CookieLevel(MobileRequest& page, std::string_view cookie) {
  if (cookie.empty()) return 0;
  const HttpServerRequest& request = page.request;
  const std::string& agent = request.Header("User-Agent");
  const auto& tokens = page.context.login_tokens.Get({ClientKey(request), agent}, [&] {
    std::array<std::string, kPasswordLevels.size()> made;
    const std::string salt = LoginSalt();
    for (std::size_t i = 0; i < kPasswordLevels.size(); ++i) {
      const std::string password = KTRModule::GetPrefsValue(kPasswordLevels[i].first);
      if (!password.empty()) made[i] = LoginToken(ClientKey(request), password, agent, salt);
    }
    return made;
  });
  for (std::size_t i = 0; i < kPasswordLevels.size(); ++i) {
    if (!tokens[i].empty() && SameToken(tokens[i], cookie)) return kPasswordLevels[i].second;
  }
  return 0;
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
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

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
  const std::string& real_ip = request.Header("X-Real-IP");
  if (real_ip.empty()) return request.remote_address;
  return request.remote_address + " " + real_ip;
}

// Each part goes in with its length before it, so no part can take bytes from its neighbour.
std::string LoginToken(std::string_view client_key, std::string_view password,
                       std::string_view user_agent, std::string_view salt) {
  std::string input;
  for (std::string_view part : {client_key, password, user_agent, salt}) {
    input.append(std::to_string(part.size())).append(":").append(part);
  }
  return core::HexEncode(platform::Md5(input));
}

std::string LoginSalt() {
  std::string salt = KTRModule::GetPrefsValue(kLoginSaltKey);
  return salt.empty() ? kDefaultLoginSalt : salt;
}

std::string passwd(std::string_view key, std::string_view client_key, std::string_view user_agent) {
  return LoginToken(client_key, KTRModule::GetPrefsValue(key), user_agent, LoginSalt());
}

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
  if (const std::int64_t level = CookieLevel(page, request.Cookie(kLoginCookie))) return level;
  if (camera_address_counts &&
      page.Alarm().FirstElement("//cams/cam", "ip", request.remote_address)) {
    return 20;
  }
  const EqualsFields fields = SplitAtEquals(request.body);
  if (!EqualsIgnoringCase(fields.field0, "pw")) return 0;
  const std::string token =
      LoginToken(ClientKey(request), fields.Field1(), request.Header("User-Agent"), LoginSalt());
  platform::HttpCookie cookie;
  cookie.name = kLoginCookie;
  cookie.value = token;
  cookie.expires = OneMonthAhead();
  cookie.path = "/";
  cookie.secure = request.secure;
  cookie.http_only = true;
  cookie.same_site = "Strict";
  page.response.SetCookie(std::move(cookie));
  if (const std::int64_t level = CookieLevel(page, token)) {
    page.context.module.WrongPWDelay.erase(DelayKey(page));
    return level;
  }
  FailedLogin(page);
  return 0;
}

void ClearLoginCookie(HttpServerResponse& response) {
  response.ClearCookie(kLoginCookie, "/");
}

void p_logout(MobileRequest& page) {
  page.response.SetHeader("Cache-Control", kNoCache);
  ClearLoginCookie(page.response);
  p_login(page);
}

}  // namespace mobile
