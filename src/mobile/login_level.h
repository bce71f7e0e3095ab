// The LoginLevel of a request: from the login its cookie holds, a camera's address on the trigger
// path, or a posted password, which opens a login and sets the login cookie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mobile/mobile_context.h"

namespace mobile {

inline constexpr const char* kLoginCookie = "lvn4";
// The preference holding the logins' salt, and the salt it has until one is stored.
inline constexpr const char* kLoginSaltKey = "LoginSalt";
inline constexpr const char* kDefaultLoginSalt = "Lv4nK";

// The remote address, followed by a blank and the "X-Real-IP" value when there is one.
std::string ClientKey(const HttpServerRequest& request);
std::string ClientKey(std::string_view remote_address, std::string_view real_ip);
// The salt preference, or the default while it is empty.
std::string LoginSalt();
// What the logins of `level` depend on: its stored password and the salt. A new password, or a
// new salt, ends them.
std::string LoginSeal(std::int64_t level);
// The level a posted password gives: the stored passwords are tried admin first; an empty
// stored password matches nothing. 0 when none matches.
std::int64_t PasswordLevel(std::string_view password);
// What a login is bound to: the client's address with its proxy header (as ClientKey joins
// them) and its browser, as one digest.
std::string LoginBinding(std::string_view client_key, std::string_view user_agent);
// A new login of `level` for the client and browser of `request`, as a right password makes it;
// its token, for the login cookie.
std::string OpenLogin(MobileContext& context, const HttpServerRequest& request, std::int64_t level);
// The same for a client known by its LoginBinding, whose connections come from `address`.
std::string OpenLogin(MobileContext& context, std::string_view binding, std::string_view address,
                      std::int64_t level);
// The login cookie that carries `token`, for a month.
platform::HttpCookie LoginCookie(std::string token, bool secure);

// LumivantaModule.CheckLogin. `camera_address_counts` only on the trigger path: there a request
// from a stored camera's address is level 20; elsewhere the address earns nothing.
std::int64_t CheckLogin(MobileRequest& page, bool camera_address_counts);

// Tells the browser to drop the login cookie.
void ClearLoginCookie(HttpServerResponse& response);

// LumivantaModule.p_logout: ends the login of the request, and the admin sessions it opened.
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
