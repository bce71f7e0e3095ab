// The administration interface as the daemon serves it: the toolkit's session host with the
// interface's styles and pictures, and the admin entry the request router hands over after its
// admin password check, which opens a new browser session on LumivantaAdminPage.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "admin/page/admin_services.h"
#include "platform/http_server/http_server.h"
#include "ui/session_host.h"

namespace admin {

// The host options of the administration interface: its pictures come from `resources`.
ui::SessionHostOptions AdminHostOptions(const std::filesystem::path& resources);

// Gives `host` the named styles of the administration interface.
void UseAdminStyles(ui::SessionHost& host);

// A new admin session on LumivantaAdminPage, opened by `login`; the answer shows the page and
// sets the session cookie. Call without the module lock held.
ui::HttpResponse OpenAdminSession(ui::SessionHost& host, const ui::HttpRequest& request,
                                  std::shared_ptr<const AdminServices> services,
                                  std::string login = {});

class AdminInterface {
 public:
  // `resources`: the folder of the interface's pictures (Resources beside the executable).
  AdminInterface(const std::filesystem::path& resources,
                 std::shared_ptr<const AdminServices> services,
                 ui::SessionHostOptions options = {});

  // Serves the toolkit's requests (/ui/) on `server` and starts ending silent and idle
  // sessions. Before the server listens.
  void Mount(platform::HttpServer& server);

  // The admin entry: the request router's hook, called without the module lock; `login` is the
  // login that passed the router's admin password check.
  void Entry(const platform::HttpServerRequest& request, platform::HttpServerResponse& response,
             const std::string& login);
  // The end of a login ends the sessions it opened.
  void LoginEnded(const std::string& login);

  ui::SessionHost& Host() { return host_; }

 private:
  std::shared_ptr<const AdminServices> services_;
  ui::SessionHost host_;
};

}  // namespace admin
