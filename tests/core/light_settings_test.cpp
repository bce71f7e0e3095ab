/*
 * Fills a light registry in memory and checks what a new light setting copies from it.
 * AddLightUnit and AddBridge append to the registry, so the index of an entry is the order in
 * which it was added. AddLightSetting then copies the whole registry or nothing, depending on its
 * size, and AddUnitToLightSetting adds single entries afterwards. The tests hold the module lock
 * while they change the document, and no file is read or written.
 */
#include "core/light_settings.h"

#include <gtest/gtest.h>

#include "core/lights_store.h"
#include "core/record_id.h"
#include "core/unit_registry.h"
#include "core/zones.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using storetest::AtFixedTime;
using storetest::FixedTime;

// Settings have units elements of their own, so the path goes through myunits to reach the
// registry and not a copy.
xml::Node Registry(const xml::Document& lights) {
  return lights.SelectFirst("//myunits/units");
}

// The document is const here, yet its nodes can be changed, because xml::Node is a handle into it.
// The second channel gets a colour and a text of its own, so a test can see whether a copy took
// them from the registry.
void AddLightUnit(const xml::Document& lights, const std::string& mac) {
  AddLumivantaLightUnit(lights, mac, "10.77.0.2", "1001", "LED5.1");
  // The new unit was appended, so it is the last element.
  xml::Node unit = Registry(lights).ElementAt(Registry(lights).ElementCount() - 1);
  unit.ElementAt(1).SetAttribute("color", "NO");
  unit.ElementAt(1).FirstChild().SetText("Relay " + mac);
}

// The state must not be an empty string, as its first character decides the user: "0" gives
// "no_user", other values "granted". The id also serves as mac, so the lookup by mac finds bridges
// as well as light units.
void AddBridge(const xml::Document& lights, const std::string& id, const char* state) {
  // The first pair below names its type so that the element type of the list can be deduced; the
  // entries in plain braces are then converted to it.
  xml::Node bridge = Registry(lights).AppendElement("unit");
  for (auto [name, value] : {std::pair{"state", state},
                             {"mac", id.c_str()},
                             {"id", id.c_str()},
                             {"ip", "10.77.0.4"},
                             {"port", "80"},
                             {"type", "hue"},
                             {"usr", state[0] == '0' ? "no_user" : "granted"},
                             {"name", "hue bridge"}}) {
    bridge.SetAttribute(name, value);
  }
  for (int k = 1; k <= 3; ++k) {
    xml::Node lamp = bridge.AppendElement("ch" + std::to_string(k));
    lamp.SetAttribute("lampid", "lamp-" + std::to_string(k));
    // 128 is none of the values expected in a copied lamp, so a copy that kept the registry's
    // value would fail.
    lamp.SetAttribute("value", "128");
    lamp.AppendText("Bulb " + std::to_string(k));
  }
}

xml::Node SettingById(const xml::Document& lights, const std::string& id) {
  // The id is bound as a variable and not joined into the expression, so quotes in it could not
  // change the query.
  return lights.SelectFirst("//setting[@id=$id]", {{"id", id}});
}

TEST(LightSettings, NewSettingCopiesASmallRegistry) {
  const platform::ModuleLock lock;  // stores change under it
  const AtFixedTime clock;
  // Each row gives the registry to build and what the new setting must hold.
  struct Case {
    const char* name;
    int light_units, paired_bridges, unpaired_bridges;
    std::size_t copies, music;
    const char* state;  // of every copied channel and lamp
    const char* value;  // light channel value; lamps have value, hue and sat alike
  };
  // Unpaired bridges count towards the size but are not copied: 3 + 1 + 1 = 5 entries give 4
  // copies. At 4 + 1 + 1 = 6 entries nothing is copied and the music element is left out too. A
  // registry with a single light unit or paired bridge gives a copy that is switched on at 40;
  // with two or more entries the copies start off at 0.
  const Case cases[] = {
      {"empty registry", 0, 0, 0, 0, 1, "", ""},
      {"one light unit", 1, 0, 0, 1, 1, "1", "40"},
      {"one paired bridge", 0, 1, 0, 1, 1, "1", "40"},
      {"one unpaired bridge", 0, 0, 1, 0, 1, "", ""},
      {"two light units", 2, 0, 0, 2, 1, "0", "0"},
      {"five entries", 3, 1, 1, 4, 1, "0", "0"},
      {"six entries", 4, 1, 1, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xml::Document lights = BuildEmptyLumivantaLightXML();
    for (int i = 0; i < c.light_units; ++i) AddLightUnit(lights, "mac" + std::to_string(i));
    for (int i = 0; i < c.paired_bridges; ++i) AddBridge(lights, "bridge" + std::to_string(i), "1");
    for (int i = 0; i < c.unpaired_bridges; ++i) AddBridge(lights, "idle" + std::to_string(i), "0");

    const std::string id = AddLightSetting(lights);
    // The id is the prefix, the time and a number that is 1 for the first setting, which is why
    // the clock is fixed.
    EXPECT_EQ(id, "L-" + RecordTime(FixedTime()) + "1");
    xml::Node setting = SettingById(lights, id);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting.Attribute("effect"), "0");
    EXPECT_EQ(setting.Attribute("name"), "New Light Setting");
    // The position is checked as well as the name: units has to be the first child of the setting.
    EXPECT_EQ(setting.ElementAt(0).Name(), "units");
    xml::Node units = setting.FirstElementChild("units");
    EXPECT_EQ(units.ElementCount(), c.copies);
    EXPECT_EQ(setting.ElementCount("music"), c.music);
    for (const xml::Node& copy : units.ElementChildren()) {
      const bool hue = copy.Attribute("type") == "hue";
      // The full path keeps the search inside the registry. The copy has the same mac, so a search
      // over all units could find the copy itself.
      xml::Node registry_entry = lights.SelectFirst("/LumivantaLight/myunits/units/unit[@mac=$m]",
                                                    {{"m", copy.Attribute("mac")}});
      // A bridge has the three lamps AddBridge made; a light unit has twelve channels.
      EXPECT_EQ(copy.ElementCount(), hue ? 3u : 12u);
      for (std::size_t n = 0; n < copy.ElementCount(); ++n) {
        xml::Node ch = copy.ElementAt(n);
        EXPECT_EQ(ch.Name(), "ch" + std::to_string(n + 1));
        EXPECT_EQ(ch.Attribute("state"), c.state);
        EXPECT_EQ(ch.Text(), registry_entry.ElementAt(n).Text());
        if (hue) {
          EXPECT_EQ(ch.Attribute("lampid"), "lamp-" + std::to_string(n + 1));
          // Three attributes are checked as one text: with 40 expected, they join to "404040".
          EXPECT_EQ(ch.Attribute("value") + ch.Attribute("hue") + ch.Attribute("sat"),
                    std::string(c.value) + c.value + c.value);
          EXPECT_EQ(ch.Attribute("dimspeed"), "4");
        } else {
          EXPECT_EQ(ch.Attribute("value"), c.value);
          EXPECT_EQ(ch.Attribute("dimspeed"), "7");
          // Index 1 is the channel AddLightUnit set to "NO", so the colour must come from the
          // registry while the state and value do not.
          EXPECT_EQ(ch.Attribute("color"), n == 1 ? "NO" : "w");
        }
      }
    }
  }
}

TEST(LightSettings, CopyCarriesTheRegistryIdentityAndEmptyMissingAttributes) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = BuildEmptyLumivantaLightXML();
  AddLightUnit(lights, "aa:bb");
  AddBridge(lights, "bridge", "1");
  AddLightSetting(lights);
  xml::Node light = lights.SelectFirst("//setting/units/unit[@mac='aa:bb']");
  // Presence is checked apart from the value, because an empty text alone would not prove that the
  // attribute was written.
  EXPECT_TRUE(light.HasAttribute("channels"));
  EXPECT_EQ(light.Attribute("channels"), "");
  EXPECT_EQ(light.Attribute("name"), "LED driver");
  xml::Node bridge = lights.SelectFirst("//setting/units/unit[@id='bridge']");
  EXPECT_EQ(bridge.Attribute("usr"), "granted");
  // In the registry this attribute tells whether the bridge is paired. The copy leaves it out and
  // keeps a state on each lamp instead.
  EXPECT_FALSE(bridge.HasAttribute("state"));
  // The copies are kept in step with the registry through their mac.
  EXPECT_EQ(lights.Select("//unit[@mac=$m]", {{"m", "aa:bb"}}).size(), 2u);
}

TEST(LightSettings, AddedUnitsAreOnAndEachAddsMusic) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = BuildEmptyLumivantaLightXML();
  // Five light units and the bridge make six entries, so the new setting starts without copies or
  // music, and what is counted later comes from AddUnitToLightSetting.
  for (int i = 0; i < 5; ++i) AddLightUnit(lights, "mac" + std::to_string(i));
  AddBridge(lights, "idle", "0");
  const std::string id = AddLightSetting(lights);
  xml::Node setting = SettingById(lights, id);
  ASSERT_EQ(setting.ElementCount("music"), 0u);

  AddUnitToLightSetting(setting, Registry(lights).ElementAt(0));
  // Index 5 is the idle bridge, which was added last.
  AddUnitToLightSetting(setting, Registry(lights).ElementAt(5));
  EXPECT_EQ(setting.ElementCount("music"), 2u);
  xml::Node light = setting.FirstElementChild("units").ElementAt(0);
  // State, value and dimspeed are joined to "1/50/7": a light unit added by hand starts on at 50,
  // not at the 40 of an automatic copy.
  EXPECT_EQ(light.ElementAt(0).Attribute("state") + "/" + light.ElementAt(0).Attribute("value") +
                "/" + light.ElementAt(0).Attribute("dimspeed"),
            "1/50/7");
  xml::Node bridge = setting.FirstElementChild("units").ElementAt(1);
  EXPECT_EQ(bridge.Attribute("usr"), "no_user");  // an unpaired bridge is copied too
  EXPECT_EQ(bridge.ElementAt(2).Attribute("state") + "/" + bridge.ElementAt(2).Attribute("hue"),
            "1/40");
  // An empty node is refused with an exception, so a failed lookup of a setting cannot pass
  // unnoticed.
  EXPECT_THROW(AddUnitToLightSetting(xml::Node(), Registry(lights).ElementAt(0)),
               std::invalid_argument);
}

TEST(LightSettings, IdsCountSettingsAndNeverRepeat) {
  const platform::ModuleLock lock;  // stores change under it
  // With the time held still, the ids can differ by their number alone.
  const AtFixedTime clock;
  xml::Document lights = BuildEmptyLumivantaLightXML();
  const std::string time = RecordTime(FixedTime());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddLightSetting(lights));
  EXPECT_EQ(ids[0], "L-" + time + "1");
  EXPECT_EQ(ids[1], "L-" + time + "2");
  EXPECT_EQ(ids[2], "L-" + time + "3");
  // Deleting one and making another within the same second: a new id, not the third's again.
  DeleteLightSetting(lights, ids[1]);
  // Two settings are left, so the number is 3 again, and that id is taken at this time. The last
  // digit and the length stay the same, so the difference has to lie in the time part.
  const std::string fourth = AddLightSetting(lights);
  EXPECT_NE(fourth, ids[2]);
  EXPECT_EQ(fourth.back(), '3');
  EXPECT_EQ(fourth.size(), ids[2].size());
  // Deleting the fourth must leave the third in place, which would fail if the two shared an id.
  DeleteLightSetting(lights, fourth);
  EXPECT_TRUE(SettingById(lights, ids[2]));
}

TEST(LightSettings, StoreWithoutSectionsIsAnError) {
  const platform::ModuleLock lock;  // stores change under it
  // The document has a place for settings but no registry to copy from.
  xml::Document lights = xml::Document::Parse("<LumivantaLight><mysettings/></LumivantaLight>");
  EXPECT_THROW(AddLightSetting(lights), std::invalid_argument);
}

}  // namespace
}  // namespace LumivantaModule
