/*
 * Checks how AddEditLightSchedule changes a lights document: an empty id appends a schedule with
 * an id made from the clock, and a given id rewrites the schedules that carry it. The tests hold
 * the module lock, build a small document in memory, call the function and read the result back by
 * XPath or as text. Where ids matter, the clock is stopped first.
 */
#include "core/schedule_records.h"

#include <gtest/gtest.h>

#include "core/lights_store.h"
#include "core/record_id.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

TEST(ScheduleRecords, AddStoresTheArgumentsInTheirAttributes) {
  const platform::ModuleLock lock;  // stores change under it
  const AtFixedTime clock;
  xml::Document lights = BuildEmptyLumivantaLightXML();
  // The order is id, setting, name, type, hour, minute, dim, sun and offset. "7x" and "05" come
  // back unchanged, so values are stored as text, neither checked nor normalised.
  AddEditLightSchedule(lights, "", "L-2015", "Evening", "8", "7x", "05", "0.5", "2", "-30");
  const auto schedules = lights.Select("//myschedules/schedule");
  ASSERT_EQ(schedules.size(), 1u);
  const std::string expected = "<schedule id=\"Sch-" + RecordTime(FixedTime()) +
                               "\" type=\"8\" setting=\"L-2015\" h=\"7x\" m=\"05\" "
                               "name=\"Evening\" dim=\"0.5\" sun=\"2\" offset=\"-30\"/>";
  EXPECT_NE(lights.ToString().find(expected), std::string::npos) << lights.ToString();
  EXPECT_FALSE(schedules[0].HasAttribute("disabled"));
}

TEST(ScheduleRecords, SameSecondGivesDistinctIdsAndEditsKeepDisabled) {
  const platform::ModuleLock lock;  // stores change under it
  // With the clock stopped both schedules are made in the same second, so the time alone cannot
  // tell their ids apart.
  const AtFixedTime clock;
  xml::Document lights = BuildEmptyLumivantaLightXML();
  AddEditLightSchedule(lights, "", "L-1", "A", "0", "7", "0", "1", "0", "0");
  AddEditLightSchedule(lights, "", "L-1", "B", "0", "8", "0", "1", "0", "0");
  auto schedules = lights.Select("//schedule");
  ASSERT_EQ(schedules.size(), 2u);
  const std::string first = schedules[0].Attribute("id");
  const std::string second = schedules[1].Attribute("id");
  EXPECT_NE(first, second);
  schedules[0].SetAttribute("disabled", "1");

  // An edit reaches only its own schedule.
  AddEditLightSchedule(lights, first, "S-9", "Party", "9", "22", "15", "0.2", "1", "10");
  EXPECT_EQ(schedules[0].Attribute("id"), first);
  EXPECT_EQ(schedules[0].Attribute("disabled"), "1");
  // One joined string checks eight attributes: S-9, Party, 9, 22, 15, 0.2, 1 and 10 run together.
  EXPECT_EQ(schedules[0].Attribute("setting") + schedules[0].Attribute("name") +
                schedules[0].Attribute("type") + schedules[0].Attribute("h") +
                schedules[0].Attribute("m") + schedules[0].Attribute("dim") +
                schedules[0].Attribute("sun") + schedules[0].Attribute("offset"),
            "S-9Party922150.2110");
  EXPECT_EQ(schedules[1].Attribute("name"), "B");

  // Other letter case, or an injected id, finds nothing.
  std::string lower = first;
  lower[0] = 's';
  // Pasted into an XPath string, the second id would close the quote and match every schedule. An
  // id that finds nothing must not add a schedule either, so the count stays at 2.
  for (const std::string& id : {lower, std::string("x' or '1'='1")}) {
    AddEditLightSchedule(lights, id, "L-7", "Changed", "0", "0", "0", "0", "0", "0");
  }
  EXPECT_TRUE(lights.Select("//schedule[@name='Changed']").empty());
  EXPECT_EQ(lights.Select("//schedule").size(), 2u);
}

// Ids are not assumed unique in a loaded store: an edit reaches each schedule with the id, not
// just the first.
TEST(ScheduleRecords, OldDuplicateIdsAreBothRewritten) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = xml::Document::Parse(
      "<LumivantaLight><myschedules><schedule id=\"Sch-1\" name=\"a\"/>"
      "<schedule id=\"Sch-1\" name=\"b\"/></myschedules></LumivantaLight>");
  AddEditLightSchedule(lights, "Sch-1", "L-1", "both", "0", "1", "2", "1", "0", "0");
  EXPECT_EQ(lights.Select("//schedule[@name='both']").size(), 2u);
}

// Without a myschedules element there is no place for the record, and none is created.
TEST(ScheduleRecords, StoreWithoutSchedulesTakesNothing) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = xml::Document::Parse("<LumivantaLight/>");
  AddEditLightSchedule(lights, "", "L-1", "n", "0", "1", "2", "1", "0", "0");
  EXPECT_EQ(lights.ToString(), "<LumivantaLight/>\n");
}

}  // namespace
}  // namespace LumivantaModule
