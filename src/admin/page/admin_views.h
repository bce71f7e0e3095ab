// What a view of the administration interface is written against: the toolkit, the named styles,
// the session with its view slots, the page, and the helpers a view subsystem's installer uses.
//
// A view subsystem offers one installer that the daemon's wiring calls once:
//   void InstallScheduleViews(AdminViews& views) {
//     InstallPaneView(views, PageView::ScheduleSettings, &AdminSession::MyScheduleSettings);
//     views.Install(PageView::ShowSchedule, [](LumivantaAdminPage& page, const std::string& code) {
//       ShowSchedule(page, code);  // the subsystem's own steps
//     });
//   }
#pragma once

#include <memory>
#include <string>

#include "admin/page/admin_services.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "ui/ui.h"

namespace admin {

// Installs the view that `what` makes with no arguments: held in the session's `slot` and
// embedded in the content pane, locked to its four edges and filling it.
template <class V>
void InstallPaneView(AdminViews& views, PageView what, ViewSlot<V> AdminSession::*slot) {
  views.Install(what, [slot](LumivantaAdminPage& page, const std::string&) {
    auto view = std::make_shared<V>();
    Session().*slot = view;
    page.EmbedInContentPane(*view);
  });
}

}  // namespace admin
