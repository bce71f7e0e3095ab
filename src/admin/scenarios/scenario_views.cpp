/*
 * Fills two entries of the page's view table: one lists the scenario rows, the other opens the
 * editor for the id that it is given.
 */
#include "admin/scenarios/scenario_views.h"

#include <string>

#include "admin/page/lumivanta_admin_page.h"
#include "admin/scenarios/scenario_list_item.h"
#include "admin/scenarios/scenario_manager.h"

namespace admin {

void InstallScenarioViews(AdminViews& views) {
  views.Install(PageView::ListLightScenarios,
                [](LumivantaAdminPage& page, const std::string&) { ListLightScenarioRows(page); });
  views.Install(PageView::ShowScenario, [](LumivantaAdminPage& page, const std::string& id) {
    ShowScenarioEditor(page, id);
  });
}

}  // namespace admin
