// The schedule editor's views in a real admin session, opened from the menu, over a small lights
// store with two light settings, a scenario and three schedules, a preference store in a scratch
// home and a wall clock fixed at Sunday 2099-06-21 14:07:30.
#pragma once

#include <string>

#include "admin/schedules/schedule.h"
#include "admin/schedules/schedule_settings.h"
#include "admin/schedules/schedule_store_fixture.h"
#include "admin/schedules/schedule_views.h"
#include "admin/view_fixture.h"
#include "core/preference_store.h"

namespace admintest {

class ScheduleViewsTest : public ViewTest {
 protected:
  ScheduleViewsTest() {
    module.LumivantaLightXML = xml::Document::Parse(kScheduleStore);
    module.Sunrise = {6, 42, 0};
    module.Sunset = {21, 5, 0};
    KTRModule::InnitiatePrefs();
    admin::InstallScheduleViews(services->Views);
  }

  // A click on the day class's menu row, the "Schedules" section open.
  admin::Schedule& OpenDayClass(const std::string& row) {
    Session& s = CurrentSession();
    if (!s.ExpandedSchedules) ClickRow(s, "Schedules");
    ClickRow(s, row);
    EXPECT_TRUE(s.MySchedule);
    return *s.MySchedule;
  }

  admin::ScheduleSettings& OpenLocationSettings() {
    ClickRow(CurrentSession(), "Schedules");
    EXPECT_TRUE(CurrentSession().MyScheduleSettings);
    return *CurrentSession().MyScheduleSettings;
  }

  // The stored schedules' attributes as "name=value" pairs in store order.
  std::vector<std::string> StoredAttributes(const std::string& id) {
    std::vector<std::string> out;
    const xml::Node s = module.LumivantaLightXML.FirstElement("//myschedules/schedule", "id", id);
    for (const char* name :
         {"id", "type", "setting", "h", "m", "name", "dim", "sun", "offset", "disabled"})
      if (s.HasAttribute(name)) out.push_back(std::string(name) + "=" + s.Attribute(name));
    return out;
  }

  testsupport::ScopedEnv home{"HOME", folder.Path().c_str()};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
  platform::ScopedWallClock clock{FixedNow};
};

}  // namespace admintest
