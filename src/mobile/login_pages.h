// The user and admin login pages, with the lost-password flow of the user page.
#pragma once

#include "mobile/mobile_context.h"

namespace mobile {

// LumivantaModule.p_login: the login form, the recovery form, or the answer to a recovery post.
void p_login(MobileRequest& page);
// LumivantaModule.p_loginadmin: the admin login form; the same bytes for every request.
void p_loginadmin(MobileRequest& page);

}  // namespace mobile
