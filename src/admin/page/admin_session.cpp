#include "admin/page/admin_session.h"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "ui/session_host.h"
#include "ui/web_file.h"

namespace admin {

AdminSession::AdminSession(std::shared_ptr<const AdminServices> services)
    : services_(services ? std::move(services) : std::make_shared<const AdminServices>()) {}

admin::LumivantaAdminPage& AdminSession::LumivantaAdminPage() {
  return static_cast<admin::LumivantaAdminPage&>(GetPage());
}

std::shared_ptr<ui::Page> AdminSession::DefaultPage() {
  return std::make_shared<admin::LumivantaAdminPage>();
}

void AdminSession::Open() {
  SetTimeout(std::chrono::minutes(6));
  const std::string notice =
      "You have been logged out <br>due to inactivity.<br><br>"
      "<a href=\"/?admin=OK\">&#x21BB; Click here to log in again.</a>";
  ExecuteJavaScript("document.getElementById(" + nlohmann::json(ui::kDisconnectCaptionId).dump() +
                    ").innerHTML = " + nlohmann::json(notice).dump() + ";");
}

void AdminSession::Ending() {
  LumivantaAdminPage().ClearList();
}

AdminSession& Session() {
  auto* session = dynamic_cast<AdminSession*>(ui::Session::Current());
  if (!session) throw std::logic_error("no current admin session");
  return *session;
}

}  // namespace admin
