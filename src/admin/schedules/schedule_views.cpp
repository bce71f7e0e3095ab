/*
 * Connects the page's two schedule views to their code: the list of one day class and the location
 * settings.
 */
#include "admin/schedules/schedule_views.h"

#include "admin/page/admin_views.h"
#include "admin/schedules/schedule.h"
#include "admin/schedules/schedule_settings.h"

namespace admin {

void InstallScheduleViews(AdminViews& views) {
  views.Install(PageView::ShowSchedule, ShowSchedule);
  InstallPaneView(views, PageView::ScheduleSettings, &AdminSession::MyScheduleSettings);
}

}  // namespace admin
