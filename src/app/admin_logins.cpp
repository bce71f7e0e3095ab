#include "app/admin_logins.h"

#include <cstdint>
#include <string>
#include <utility>

#include "mobile/login_level.h"
#include "platform/clock.h"
#include "ui/platform_binding.h"
#include "ui/session.h"

namespace app {
namespace {

// An admin session is opened by an admin login only.
constexpr std::int64_t kAdminLevel = 100;

std::string ClientOf(const ui::HttpRequest& request) {
  return mobile::LoginBinding(
      mobile::ClientKey(request.remote_address, request.Header("x-real-ip")),
      request.Header("user-agent"));
}

bool AdminLoginLives(mobile::MobileContext& context, const std::string& login,
                     const std::string& client) {
  return context.Logins().Level(login, client, platform::LocalNow().epoch) == kAdminLevel;
}

}  // namespace

void TieAdminSessionsToLogins(mobile::MobileContext& context, ui::SessionHost& host,
                              admin::AdminServices& services) {
  host.SetLoginChecks({ClientOf, [&context](const std::string& login, const std::string& client) {
                         return AdminLoginLives(context, login, client);
                       }});
  services.PasswordChanged = [&context] {
    // Looking at the logins ends those whose password changed.
    context.Logins();
    ui::Session* session = ui::Session::Current();
    if (session == nullptr || session->Login().empty() ||
        AdminLoginLives(context, session->Login(), session->Client())) {
      return;
    }
    // The page that saved the new admin password stays open, on a fresh login of it; its browser
    // gets the new login cookie with the answer.
    std::string login =
        mobile::OpenLogin(context, session->Client(), session->Address(), kAdminLevel);
    const platform::HttpCookie cookie = mobile::LoginCookie(login, session->Secure());
    session->MoveToLogin(std::move(login), ui::FromPlatform(cookie));
  };
}

}  // namespace app
