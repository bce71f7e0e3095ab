/*
 * Registers how the settings panel and the update dialog are shown. The dialog's content is built
 * at the first showing and found again later, while its location is renewed from the module each
 * time.
 */
#include "admin/daemon/daemon_settings_views.h"

#include <memory>
#include <string>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/update_dialog.h"
#include "admin/page/admin_views.h"
#include "core/lumivanta_module.h"

namespace admin {

namespace {

// Fills the page's update dialog with its content once, and gives it the location just found.
void ShowUpdateOffer(LumivantaAdminPage& page, const std::string&) {
  ui::Dialog& dialog = page.UpdateDialog1;
  UpdateDialog* content = nullptr;
  // The cast gives null for children of another type, so an existing UpdateDialog ends the search.
  for (ui::Widget* child : dialog.Children())
    if ((content = dynamic_cast<UpdateDialog*>(child))) break;
  if (!content) {
    using enum ui::Lock;
    auto made = std::make_shared<UpdateDialog>();
    made->SetLocks(Left | Top | Right | Bottom);
    made->EmbedWithin(dialog, 0, 0, dialog.Width(), dialog.Height());
    // The raw pointer relies on the dialog keeping its own share once `made` is gone.
    content = made.get();
  }
  content->Location = LumivantaModule::Module().UpdateLocation;
}

}  // namespace

void InstallDaemonSettingsViews(AdminViews& views) {
  InstallPaneView(views, PageView::MDSettings, &AdminSession::MyMDSettings);
  views.Install(PageView::UpdateDialog, ShowUpdateOffer);
}

}  // namespace admin
