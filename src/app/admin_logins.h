// Ties the administration interface's sessions to the logins of the request router: a session
// answers only the client its login is bound to, and ends with its login; the page that gives the
// admin a new password moves onto a fresh login of it and stays open.
#pragma once

#include "admin/page/admin_services.h"
#include "mobile/mobile_context.h"
#include "ui/session_host.h"

namespace app {

// Before the server serves; `context` must outlive `host`.
void TieAdminSessionsToLogins(mobile::MobileContext& context, ui::SessionHost& host,
                              admin::AdminServices& services);

}  // namespace app
