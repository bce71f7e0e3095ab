#include "admin/page/admin_entry.h"

#include "admin/page/admin_session.h"
#include "admin/styles/named_styles.h"
#include "ui/platform_binding.h"

namespace admin {

ui::SessionHostOptions AdminHostOptions(const std::filesystem::path& resources) {
  ui::SessionHostOptions options;
  options.pictures_dir = resources.string();
  return options;
}

void UseAdminStyles(ui::SessionHost& host) {
  host.SetStyles(styles::StyleList());
}

ui::HttpResponse OpenAdminSession(ui::SessionHost& host, const ui::HttpRequest& request,
                                  std::shared_ptr<const AdminServices> services) {
  return host.OpenSession(request,
                          [&services] { return std::make_shared<AdminSession>(services); });
}

std::function<void(const platform::HttpServerRequest&, platform::HttpServerResponse&)> AdminEntry(
    ui::SessionHost& host, std::shared_ptr<const AdminServices> services) {
  return [&host, services = std::move(services)](const platform::HttpServerRequest& request,
                                                 platform::HttpServerResponse& response) {
    ui::ToPlatform(OpenAdminSession(host, ui::FromPlatform(request), services), response);
  };
}

}  // namespace admin
