// The access passwords: user, alarm and admin password, saved together.
#include <filesystem>
#include <system_error>

#include "admin/daemon/md_settings.h"
#include "admin/page/admin_session.h"
#include "core/preference_store.h"

namespace admin {

namespace keys = core::prefs_keys;

void MDSettings::Button1_Action() {
  // The login compares exactly, so the repeat check must too.
  if (dpw.Text() != dpw1.Text()) {
    ui::MsgBox("The Admin Passwords do not match!\n\nThe new paswords were not saved.");
    return;
  }
  // An empty password admits nobody: saving one would lock the administrator out.
  if (dpw.Text().empty()) {
    ui::MsgBox("The Admin Password must not be empty!\n\nThe new paswords were not saved.");
    return;
  }
  const bool admin_changed = KTRModule::GetPrefsValue(keys::dpw) != dpw.Text();
  KTRModule::SetPrefsValue(keys::pw, pw.Text());
  KTRModule::SetPrefsValue(keys::apw, apw.Text());
  KTRModule::SetPrefsValue(keys::dpw, dpw.Text());
  Session().Services().PasswordStored();
  if (admin_changed) {
    std::error_code ignored;
    std::filesystem::remove(KTRModule::prefsFolder() / KTRModule::kInitialAdminPasswordFile,
                            ignored);
  }
  ui::MsgBox(
      "Your passords have been saved!\n\nDo not forget the Admin Password, you will not be able "
      "to access this page without it.");
  ui::MsgBox("Your pdmin password is: " + dpw.Text());
}

}  // namespace admin
