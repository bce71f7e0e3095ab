// The admin entry of the request router: after the admin password check, a new browser session
// of the administration interface opens on its page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "admin/page/admin_services.h"
#include "platform/http_server.h"
#include "ui/session_host.h"

namespace admin {

// The host options of the administration interface: its pictures come from `resources`.
ui::SessionHostOptions AdminHostOptions(const std::filesystem::path& resources);

// Gives `host` the named styles of the administration interface.
void UseAdminStyles(ui::SessionHost& host);

// A new admin session on LumivantaAdminPage; the answer shows the page and sets the session
// cookie. Call without the module lock held.
ui::HttpResponse OpenAdminSession(ui::SessionHost& host, const ui::HttpRequest& request,
                                  std::shared_ptr<const AdminServices> services);

// The same for the daemon's HTTP server: the admin entry hook of the request router.
std::function<void(const platform::HttpServerRequest&, platform::HttpServerResponse&)> AdminEntry(
    ui::SessionHost& host, std::shared_ptr<const AdminServices> services);

}  // namespace admin
