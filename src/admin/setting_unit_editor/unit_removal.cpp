// The "[X]" of the editor: the unit leaves the opened setting, and the setting's view is built
// again without it.
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "core/light_settings.h"
#include "core/lumivanta_module.h"
#include "platform/ignoring_case.h"

namespace admin {

void LightSettingUnit::RemoveUnit_MouseDown() {
  Session().LumivantaAdminPage().ProgressWheelWin.SetVisible(true);
}

void LightSettingUnit::RemoveUnit_MouseUp() {
  const std::string id = SettingID();
  // Every copy of the unit goes, also a second one in the same setting.
  for (const xml::Node& unit :
       LumivantaModule::UnitsOfSetting(LumivantaModule::Module().LumivantaLightXML, id)) {
    if (platform::EqualsIgnoringCase(unit.Attribute("mac"), ID.Text())) unit.Remove();
  }
  // The removal reaches the file when the view closes, like every other edit of the view.
  MarkForSaving();
  Session().LumivantaAdminPage().ShowLightSetting(SettingID());
}

}  // namespace admin
