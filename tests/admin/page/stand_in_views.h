// The page's tests link no view subsystem: these stand in for the views the session's slots hold.
// Only the page's own tests include this; a view subsystem's tests use its real views.
#pragma once

#include <string>
#include <utility>

#include "admin/page/admin_page_fixture.h"

namespace admin {
#define LV_STAND_IN_VIEW(V)                                                          \
  class V : public admintest::RecordingView {                                        \
   public:                                                                           \
    explicit V(std::string name = #V) : admintest::RecordingView(std::move(name)) {} \
  };
LV_STAND_IN_VIEW(LightSettingListItem)
LV_STAND_IN_VIEW(ListTitle)
LV_STAND_IN_VIEW(LightSettingUnit)
LV_STAND_IN_VIEW(LightUnit)
LV_STAND_IN_VIEW(Schedule)
LV_STAND_IN_VIEW(ScheduleSettings)
LV_STAND_IN_VIEW(ScenarioListItem)
LV_STAND_IN_VIEW(ScenarioManager)
LV_STAND_IN_VIEW(AlarmConfig)
LV_STAND_IN_VIEW(IPCam)
LV_STAND_IN_VIEW(Recordings)
LV_STAND_IN_VIEW(hueBulbControl)
LV_STAND_IN_VIEW(HueBridge)
LV_STAND_IN_VIEW(MDSettings)
#undef LV_STAND_IN_VIEW
}  // namespace admin
