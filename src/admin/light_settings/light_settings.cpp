/*
 * Registers the two light-setting lists with the page's views; the lambda drops the string
 * argument, which only a zone's list needs, as zone id.
 */
#include "admin/light_settings/light_settings.h"

#include <string>

#include "admin/light_settings/light_setting_lists.h"
#include "admin/page/lumivanta_admin_page.h"

namespace admin {

void InstallLightSettingViews(AdminViews& views) {
  views.Install(PageView::ListLightSettings,
                [](LumivantaAdminPage& page, const std::string&) { ListAllLightSettings(page); });
  views.Install(PageView::ListZoneLightSettings, ListZoneLightSettings);
}

}  // namespace admin
