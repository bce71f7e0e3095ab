// The mobile pages' options: language, theme (the served style sheet), menu hooks and the
// scenarios row.
#include <system_error>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/settings_rows.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "platform/files.h"

namespace admin {

namespace keys = core::prefs_keys;
using KTRModule::GetPrefsValue;
using KTRModule::SetPrefsValue;

namespace {

// Selects the stored row while the popup is still disabled, then lets its changes count.
void ShowStoredRow(ui::PopupMenu& popup, const char* key) {
  popup.SetListIndex(StoredRow(GetPrefsValue(key)));
  popup.SetEnabled(true);
}

}  // namespace

void MDSettings::PopupMenu3_Shown() {
  ShowStoredRow(PopupMenu3, keys::AppLanguage);
}

void MDSettings::PopupMenu3_SelectionChanged() {
  if (!PopupMenu3.Enabled()) return;
  const int row = PopupMenu3.ListIndex();
  if (row < 0) return;
  SetPrefsValue(keys::AppLanguage, std::to_string(row));
  LumivantaModule::Module().AppLanguage = row;
}

void MDSettings::PopupMenu2_Shown() {
  ShowStoredRow(PopupMenu2, keys::theme);
}

void MDSettings::PopupMenu2_SelectionChanged() {
  if (!PopupMenu2.Enabled()) return;
  const int row = PopupMenu2.ListIndex();
  if (row < 0) return;
  // The sheet first: a theme is stored only once its sheet is served.
  try {
    platform::WriteFileAtomic(KTRModule::prefsFolder() / "www" / "css.css", StyleSheetOfTheme(row));
  } catch (const std::system_error& error) {
    ui::MsgBox(std::string("The style sheet css.css could not be written: ") + error.what());
    return;
  }
  SetPrefsValue(keys::theme, std::to_string(row));
}

void MDSettings::HideScenarioCheckbox_ValueChanged() {
  if (!HideScenarioCheckbox.Enabled()) return;
  SetPrefsValue(keys::HideScenarios, HideScenarioCheckbox.Value() ? "1" : "");
}

void MDSettings::Button6_Action() {
  SetPrefsValue(keys::menutitlehook, MenuTitleHook.Text());
  SetPrefsValue(keys::premenuhook, PreMenuHook.Text());
  SetPrefsValue(keys::postmenuhook, PostMenuHook.Text());
  ui::MsgBox("Your hooks have been saved!");
}

}  // namespace admin
