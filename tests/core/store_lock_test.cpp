// Every routine that changes a store checks that the module lock is held.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/alarm_store.h"
#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/schedule_records.h"
#include "core/unit_registry.h"
#include "core/zones.h"
#include "platform/module_lock.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

TEST(StoreLock, EveryStoreChangeIsCaughtWithoutTheModuleLockAndPassesWithIt) {
  TempFolder prefs;
  State state;
  // Each routine runs twice, without and with the lock, on the store the ones before it made.
  const xml::Document& lights = state.LumivantaLightXML;
  // The query runs again at each call, so the id passed to a routine is that of the setting in
  // that place at that moment. The index is unchecked: setting(1) needs at least two settings in
  // the store.
  auto setting = [&](std::size_t n) { return lights.Select("//mysettings/setting")[n]; };
  auto encrypt = [](std::string_view) { return std::string("00"); };

  struct Routine {
    std::string name;
    std::function<void()> call;
  };
  // The order matters, since later entries read records from the shared store: the unit, setting
  // and zone are added before the entries that select them, and the delete comes last. Each name
  // must match the start of the rule text compared below.
  const std::vector<Routine> routines = {
      {"LoadLumivantaLightStore", [&] { LoadLumivantaLightStore(state, prefs.Path()); }},
      {"LoadLumivantaLightXMLFile", [&] { LoadLumivantaLightXMLFile(state); }},
      {"MigrateLumivantaScheduleIds",
       [&] { MigrateLumivantaScheduleIds(lights, platform::LocalNow()); }},
      {"LoadLumivantaAlarmStore",
       [&] { LoadLumivantaAlarmStore(state, prefs.Path(), prefs.Path()); }},
      {"MigrateLumivantaAlarmXML", [&] { MigrateLumivantaAlarmXML(state); }},
      {"MigrateAlarmEmailPassword", [&] { MigrateAlarmEmailPassword(state, encrypt); }},
      {"AddLumivantaLightUnit",
       [&] { AddLumivantaLightUnit(lights, "00:11:22:33:44:55", "10.0.0.8", "6000", "1"); }},
      {"AddLightSetting", [&] { AddLightSetting(lights); }},
      {"AddUnitToLightSetting",
       [&] { AddUnitToLightSetting(setting(0), lights.SelectFirst("//myunits/units/unit")); }},
      {"AddLumivantaZONE", [&] { AddLumivantaZONE(lights); }},
      {"AddSettingToZone",
       [&] {
         AddSettingToZone(lights, setting(0).Attribute("id"),
                          lights.SelectFirst("//myzones/zone").Attribute("id"));
       }},
      {"AddEditLightSchedule",
       [&] {
         AddEditLightSchedule(lights, "", setting(0).Attribute("id"), "n", "0", "7", "0", "1", "0",
                              "0");
       }},
      {"ReIndexSetting",
       [&] { ReIndexSetting(state, setting(1).Attribute("id"), setting(0).Attribute("id")); }},
      {"DeleteLightSetting", [&] { DeleteLightSetting(lights, setting(0).Attribute("id")); }},
  };

  std::vector<std::string> broken;
  // The handler writes to broken, which is declared first so that it outlives the handler.
  const platform::ScopedLockRuleHandler handler(
      [&](const std::string& rule) { broken.push_back(rule); });
  for (const Routine& routine : routines) {
    SCOPED_TRACE(routine.name);
    broken.clear();
    routine.call();
    // This must stop the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(broken.empty());
    // Only the first report is compared; later ones from the same call are not looked at.
    EXPECT_EQ(broken.front(), routine.name + " changes a store without holding the module lock");

    broken.clear();
    {
      // The lock lives only in this block, so it is free again before the next routine's run
      // without it.
      platform::ModuleLock lock;
      routine.call();
    }
    // The streamed front() is evaluated only when the check fails, and then broken has an entry.
    EXPECT_TRUE(broken.empty()) << broken.front();
  }
}

}  // namespace
}  // namespace LumivantaModule
