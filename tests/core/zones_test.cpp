/*
 * Checks adding zones, linking settings to them, and deleting and reordering settings in the light
 * store, an XML document held in memory. Each test builds a small store, changes it through the
 * functions under test and reads the document back by XPath, as element order and attributes are
 * the result. Calls that change a store run under the module lock or inside Locked. Reordering
 * takes a State instead of a bare document, because it also writes the store to the file named
 * there.
 */
#include "core/zones.h"

#include <gtest/gtest.h>

#include "core/lights_store.h"
#include "core/record_id.h"
#include "core/schedule_records.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

xml::Document StoreWithSettings(const std::vector<std::string>& ids) {
  xml::Document lights = BuildEmptyLumivantaLightXML();
  xml::Node mysettings = lights.SelectFirst("//mysettings");
  for (const std::string& id : ids) {
    xml::Node setting = mysettings.AppendElement("setting");
    setting.SetAttribute("id", id);
    // The deletion test writes through this child after its setting is gone, so every setting
    // needs one.
    setting.AppendElement("units");
  }
  return lights;
}

std::string Order(const xml::Document& lights) {
  std::string order;
  // Ids are joined without a separator, so one-letter ids read as a word: A, D, B, C gives "ADBC".
  for (const std::string& id : Ids(lights.Select("//mysettings/setting"))) order += id;
  return order;
}

TEST(Zones, NewZonesGetDistinctIdsEvenWithinOneSecond) {
  const platform::ModuleLock lock;  // stores change under it
  const AtFixedTime clock;
  xml::Document lights = BuildEmptyLumivantaLightXML();
  AddLumivantaZONE(lights);
  AddLumivantaZONE(lights);
  const auto zones = lights.Select("//myzones/zone");
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].Attribute("id"), "Z-" + RecordTime(FixedTime()));
  EXPECT_EQ(zones[0].Attribute("name"), "New Zone");
  // Both zones are made at the same fixed time, so the time alone would give them one id; the
  // second must differ yet keep the prefix and length.
  EXPECT_NE(zones[1].Attribute("id"), zones[0].Attribute("id"));
  EXPECT_EQ(zones[1].Attribute("id").substr(0, 2), "Z-");
  EXPECT_EQ(zones[1].Attribute("id").size(), zones[0].Attribute("id").size());
  // The store text orders the attributes id, name.
  EXPECT_NE(lights.ToString().find("<zone id=\"Z-"), std::string::npos);

  xml::Document no_zones = xml::Document::Parse("<LumivantaLight/>");
  EXPECT_THROW(AddLumivantaZONE(no_zones), std::invalid_argument);
}

TEST(Zones, SettingIsLinkedToAZoneOnce) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = StoreWithSettings({"L-1", "L-2"});
  AddSettingToZone(lights, "L-1", "Z-1");
  AddSettingToZone(lights, "L-1", "Z-1");
  // Neither zone exists in this store: a link is stored without looking the zone up, and only a
  // repeated pair is dropped.
  AddSettingToZone(lights, "L-1", "Z-not-stored");
  AddSettingToZone(lights, "l-2", "Z-1");  // ids match exactly
  AddSettingToZone(lights, "L-9", "Z-1");
  xml::Node first = lights.SelectFirst("//setting[@id='L-1']");
  ASSERT_EQ(first.ElementCount("zones"), 1u);
  EXPECT_EQ(Ids(first.FirstElementChild("zones").ElementChildren("zone"), "zid"),
            (std::vector<std::string>{"Z-1", "Z-not-stored"}));
  // Not even an empty zones element may be left behind by the call for "l-2".
  EXPECT_FALSE(lights.SelectFirst("//setting[@id='L-2']/zones"));
}

TEST(Zones, DeletingASettingTakesItsSchedulesAndNothingElse) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = StoreWithSettings({"L-1", "L-2"});
  // Two schedules for L-1 with another between them, so the deletion must find every match and
  // keep the order of the rest; S-1 names no setting here.
  for (const char* target : {"L-1", "L-2", "L-1", "S-1"}) {
    AddEditLightSchedule(lights, "", target, "n", "0", "7", "0", "1", "0", "0");
  }
  xml::Node held = lights.SelectFirst("//setting[@id='L-1']");
  DeleteLightSetting(lights, "L-1");
  EXPECT_EQ(Order(lights), "L-2");
  EXPECT_EQ(Ids(lights.Select("//schedule"), "setting"), (std::vector<std::string>{"L-2", "S-1"}));
  // A view still holding the deleted setting writes into nothing.
  held.SetAttribute("name", "renamed after deletion");
  held.FirstElementChild("units").AppendElement("unit");
  EXPECT_EQ(lights.ToString().find("renamed"), std::string::npos);

  // Ids are compared as plain text. Pasted into a predicate such as [@id='...'], the second and
  // third would turn into conditions that match L-2 and delete it.
  for (const char* id : {"l-2", "x' or '1'='1", "L-2' or @id!='", ""}) {
    DeleteLightSetting(lights, id);
    EXPECT_EQ(Order(lights), "L-2") << id;
  }
}

TEST(Zones, ReorderingMovesInFrontInPlaceAndSaves) {
  struct Case {
    const char *move, *before, *order;
    bool saved;
  };
  // Moving A before B changes nothing but still saves, as both ids are found and differ. The same
  // id twice, or an id that is not stored, leaves both the order and the disk alone.
  const Case cases[] = {
      {"D", "B", "ADBC", true},  {"A", "C", "BACD", true},  {"B", "A", "BACD", true},
      {"A", "B", "ABCD", true},  {"A", "D", "BCAD", true},  {"B", "B", "ABCD", false},
      {"X", "B", "ABCD", false}, {"B", "X", "ABCD", false}, {"a", "C", "ABCD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.move) + " before " + c.before);
    // A new folder for each case, so the file can exist only if this very case saved it.
    TempFolder prefs;
    State state;
    state.LumivantaLightXML = StoreWithSettings({"A", "B", "C", "D"});
    state.LumivantaLightXMLFile = prefs.Path() / kLightsFileName;
    const std::vector<xml::Node> held = state.LumivantaLightXML.Select("//setting");

    Locked([&] { ReIndexSetting(state, c.move, c.before); });
    EXPECT_EQ(Order(state.LumivantaLightXML), c.order);
    EXPECT_EQ(fs::exists(state.LumivantaLightXMLFile), c.saved);
    if (c.saved) {
      EXPECT_EQ(ReadBytes(state.LumivantaLightXMLFile), state.LumivantaLightXML.ToString());
    }
    // Elements held by open views are the same elements, still in the document.
    for (const xml::Node& setting : held) {
      EXPECT_TRUE(setting.IsAttached());
      setting.SetAttribute("seen", "1");
    }
    // Counting through the document shows that the writes through the old handles landed in it and
    // not in detached copies.
    EXPECT_EQ(state.LumivantaLightXML.Select("//setting[@seen='1']").size(), 4u);
  }
}

TEST(Zones, ReorderingSwallowsAFailedSaveAndKeepsTheMove) {
  State state;
  state.LumivantaLightXML = StoreWithSettings({"A", "B"});
  // The folder does not exist, so the save fails; the call must not throw, and the new order stays
  // in memory.
  state.LumivantaLightXMLFile = "/nonexistent-folder/" + std::string(kLightsFileName);
  Locked([&] { ReIndexSetting(state, "B", "A"); });
  EXPECT_EQ(Order(state.LumivantaLightXML), "BA");
}

}  // namespace
}  // namespace LumivantaModule
