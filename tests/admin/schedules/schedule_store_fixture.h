// The schedule editor's fixture: a lights store with two light settings, a scenario and three
// schedules (two on weekends, one every day), and the wall clock's fixed moment, Sunday
// 2099-06-21 14:07:30.
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace admintest {

inline constexpr const char* kScheduleStore =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units/></myunits>
<mysettings><setting id="L-20250101120000" name="Evening"/><setting id="L-20250101120001" name="Morning"/></mysettings>
<myschedules><schedule id="Sch-20250101120000" type="9" setting="L-20250101120001" name="Morning" h="7" m="5" dim="0.332" sun="0" offset="0"/><schedule id="Sch-20250101120001" type="9" setting="S-20250101120000" name="Party" h="" m="" dim="1" sun="2" offset="-60" disabled="1"/><schedule id="Sch-20250101120002" type="0" setting="L-20250101120000" name="Evening" h="22" m="0" dim="1" sun="0" offset="10"/></myschedules>
<myzones/><myscenarios><scenario id="S-20250101120000" name="Party"/></myscenarios></LumivantaLight>)";

// A moment of the fixture's day, 2099-06-21 (a Sunday), in local time: far ahead, so that what
// the daemon dates from it (a login cookie's expiry, say) lies in the browser's future.
inline platform::LocalDateTime FixtureDay(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 2099 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 21;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  platform::LocalDateTime now = platform::ToLocal(std::mktime(&tm));
  now.hour = hour;  // kept as asked across a daylight-saving change
  now.minute = minute;
  return now;
}

inline platform::LocalDateTime FixedNow() {
  return FixtureDay(14, 7, 30);
}

}  // namespace admintest
