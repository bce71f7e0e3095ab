#include "admin/page/admin_entry.h"

#include "admin/page/admin_session.h"
#include "admin/styles/named_styles.h"
#include "ui/platform_binding.h"

namespace admin {

namespace {
// The menu rows' texts sit in the middle of their rows, beside the section arrows. Links stand
// on the page's dark backgrounds in a light blue, visited or not (the browser's blue reads 1.6:1
// there). Message boxes wear the page's dark style, as its dialogs do: Bkgnd and MenuTxt.
constexpr const char* kPageCss =
    ".MenuBkgnd > .lv-label, .MenuBkgndSel > .lv-label { display: flex; align-items: center; }\n"
    ".lv-link { color: #8AB4F8; }\n"
    ".lv-msgpanel { background: #282828; color: #B4B4B4; }\n";

ui::SessionHostOptions WithPictures(ui::SessionHostOptions options,
                                    const std::filesystem::path& resources) {
  options.pictures_dir = resources.string();
  options.page_css = kPageCss;
  return options;
}
}  // namespace

ui::SessionHostOptions AdminHostOptions(const std::filesystem::path& resources) {
  return WithPictures({}, resources);
}

void UseAdminStyles(ui::SessionHost& host) {
  host.SetStyles(styles::StyleList());
}

ui::HttpResponse OpenAdminSession(ui::SessionHost& host, const ui::HttpRequest& request,
                                  std::shared_ptr<const AdminServices> services,
                                  std::string login) {
  return host.OpenSession(
      request, [&services] { return std::make_shared<AdminSession>(services); }, std::move(login));
}

AdminInterface::AdminInterface(const std::filesystem::path& resources,
                               std::shared_ptr<const AdminServices> services,
                               ui::SessionHostOptions options)
    : services_(std::move(services)), host_(WithPictures(std::move(options), resources)) {
  UseAdminStyles(host_);
}

void AdminInterface::Mount(platform::HttpServer& server) {
  ui::MountToolkit(server, host_);
  host_.StartSweeper();
}

void AdminInterface::Entry(const platform::HttpServerRequest& request,
                           platform::HttpServerResponse& response, const std::string& login) {
  ui::ToPlatform(OpenAdminSession(host_, ui::FromPlatform(request), services_, login), response);
}

void AdminInterface::LoginEnded(const std::string& login) {
  host_.EndSessionsOf(login);
}

}  // namespace admin
