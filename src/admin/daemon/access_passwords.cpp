// The access passwords: user, alarm and admin password, saved together.
#include <filesystem>
#include <string>
#include <system_error>

#include "admin/daemon/md_settings.h"
#include "admin/page/admin_session.h"
#include "core/preference_store.h"

namespace admin {

namespace keys = core::prefs_keys;

void MDSettings::LoadPasswords() {
  user_password_.Load(KTRModule::GetPrefsValue(keys::pw));
  alarm_password_.Load(KTRModule::GetPrefsValue(keys::apw));
  admin_password_.Load(KTRModule::GetPrefsValue(keys::dpw));
  dpw1.SetText("");
}

void MDSettings::Button1_Action() {
  // The repeat is of what was typed, and the login compares exactly, so the check does too.
  if (dpw.Text() != dpw1.Text()) {
    ui::MsgBox("The Admin Passwords do not match!\n\nThe new paswords were not saved.");
    return;
  }
  const std::string admin = admin_password_.Password();
  // An empty password admits nobody: saving one would lock the administrator out.
  if (admin.empty()) {
    ui::MsgBox("The Admin Password must not be empty!\n\nThe new paswords were not saved.");
    return;
  }
  const bool admin_changed = KTRModule::GetPrefsValue(keys::dpw) != admin;
  KTRModule::SetPrefsValue(keys::pw, user_password_.Password());
  KTRModule::SetPrefsValue(keys::apw, alarm_password_.Password());
  KTRModule::SetPrefsValue(keys::dpw, admin);
  Session().Services().PasswordStored();
  if (admin_changed) {
    std::error_code ignored;
    std::filesystem::remove(KTRModule::prefsFolder() / KTRModule::kInitialAdminPasswordFile,
                            ignored);
  }
  // The fields forget what was typed, and the password is not repeated to the browser.
  LoadPasswords();
  ui::MsgBox(
      "Your passords have been saved!\n\nDo not forget the Admin Password, you will not be able "
      "to access this page without it.");
}

}  // namespace admin
