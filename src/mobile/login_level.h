// The LoginLevel of a request: from its login cookie, a camera's address on the trigger path, or
// a posted password, which sets the login cookie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mobile/mobile_context.h"

namespace mobile {

inline constexpr const char* kLoginCookie = "lvn4";
// The preference holding the token's salt, and the salt it has until one is stored.
inline constexpr const char* kLoginSaltKey = "LoginSalt";
inline constexpr const char* kDefaultLoginSalt = "Lv4nK";

// The remote address, followed by a blank and the "X-Real-IP" value when there is one.
std::string ClientKey(const HttpServerRequest& request);
// 32 upper-case hex digits of the MD5 of client key, password, user agent and salt, each part
// preceded by its length in bytes and ":".
std::string LoginToken(std::string_view client_key, std::string_view password,
                       std::string_view user_agent, std::string_view salt);
// The salt preference, or the default while it is empty.
std::string LoginSalt();
// LumivantaModule.passwd: the token of the stored password `key` for this client and browser.
std::string passwd(std::string_view key, std::string_view client_key, std::string_view user_agent);

// LumivantaModule.CheckLogin. `camera_address_counts` only on the trigger path: there a request
// from a stored camera's address is level 20; elsewhere the address earns nothing.
std::int64_t CheckLogin(MobileRequest& page, bool camera_address_counts);

// Tells the browser to drop the login cookie.
void ClearLoginCookie(HttpServerResponse& response);

// LumivantaModule.p_logout.
void p_logout(MobileRequest& page);

// The posted form's fields split at every "=" as the login forms read them; "n0" stands in for
// missing fields. Views into the body, which must outlive them: a large body is not copied
// just to find that its field is not the one looked for.
struct EqualsFields {
  std::string_view field0;
  std::string_view field1;  // as posted
  // Field 1 of "name=value" decoded (percent escapes, "+" a blank).
  std::string Field1() const;
};
EqualsFields SplitAtEquals(std::string_view body);

}  // namespace mobile
