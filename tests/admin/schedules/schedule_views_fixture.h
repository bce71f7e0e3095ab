// The schedule editor's views in a real admin session, opened from the menu, over a small lights
// store with two light settings, a scenario and three schedules, a preference store in a scratch
// home and a wall clock fixed at Sunday 2026-06-21 14:07:30.
#pragma once

#include <string>

#include "admin/schedules/schedule.h"
#include "admin/schedules/schedule_settings.h"
#include "admin/schedules/schedule_views.h"
#include "admin/view_fixture.h"
#include "core/preference_store.h"
#include "platform/clock.h"

namespace admintest {

inline constexpr const char* kScheduleStore =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units/></myunits>
<mysettings><setting id="L-20250101120000" name="Evening"/><setting id="L-20250101120001" name="Morning"/></mysettings>
<myschedules><schedule id="Sch-20250101120000" type="9" setting="L-20250101120001" name="Morning" h="7" m="5" dim="0.332" sun="0" offset="0"/><schedule id="Sch-20250101120001" type="9" setting="S-20250101120000" name="Party" h="" m="" dim="1" sun="2" offset="-60" disabled="1"/><schedule id="Sch-20250101120002" type="0" setting="L-20250101120000" name="Evening" h="22" m="0" dim="1" sun="0" offset="10"/></myschedules>
<myzones/><myscenarios><scenario id="S-20250101120000" name="Party"/></myscenarios></LumivantaLight>)";

inline platform::LocalDateTime FixedNow() {
  platform::LocalDateTime now;
  now.year = 2026;
  now.month = 6;
  now.day = 21;
  now.hour = 14;
  now.minute = 7;
  now.second = 30;
  now.day_of_week = 1;
  now.day_of_year = 172;
  return now;
}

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
