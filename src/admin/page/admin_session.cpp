#include "admin/page/admin_session.h"

#include <stdexcept>

#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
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

void AdminSession::Ending() {
  LumivantaAdminPage().ClearList();
}

AdminSession& Session() {
  auto* session = dynamic_cast<AdminSession*>(ui::Session::Current());
  if (!session) throw std::logic_error("no current admin session");
  return *session;
}

}  // namespace admin
