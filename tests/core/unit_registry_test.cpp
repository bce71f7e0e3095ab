/*
 * Checks how a new light unit is entered in the registry of a lights store. Each test takes the
 * module lock, prepares a store, calls AddLumivantaLightUnit and reads the result back through
 * nodes of the same document. The type decides the unit's name and whether input presets follow
 * its twelve channels. A full registry is reported by a message box, a missing one by an
 * exception.
 */
#include "core/unit_registry.h"

#include <gtest/gtest.h>

#include "core/lights_store.h"
#include "core/message_box.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

// The node refers to the live tree, so a caller can hold it and see units added later.
xml::Node Registry(const xml::Document& lights) {
  return lights.SelectFirst("//myunits/units");
}

TEST(UnitRegistry, NameAndInputPresetsFollowTheType) {
  const platform::ModuleLock lock;  // stores change under it
  struct Case {
    const char* type;
    const char* name;
    bool presets;
  };
  // The types compare without regard to case, as led5.1 shows. An empty type gets no presets,
  // while the unlisted AB gets the general name and presets.
  const Case cases[] = {
      {"LED5.1", "LED driver", false},
      {"led5.1", "LED driver", false},
      {"PoE1.0", "PoE LED driver", false},
      {"PoE1.1", "PoE LED driver", true},
      {"LED5.2", "LED driver", true},
      {"ccd2.0", "Constant Current Driver", true},
      {"CVD1.0", "Constant Voltage Driver", true},
      {"SLD1.0", "Slim LED driver", true},
      {"DIM2.1", "Dimmer", true},
      {"LSD1.0", "LED strip driver", true},
      {"", "LED driver", false},
      {"AB", "LED driver", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasbuttons(c.type), c.presets) << c.type;
    xml::Document lights = BuildEmptyLumivantaLightXML();
    AddLumivantaLightUnit(lights, "00:11:22", "10.77.0.2", "1001", c.type);
    xml::Node unit = Registry(lights).FirstElementChild("unit");
    ASSERT_TRUE(unit) << c.type;
    EXPECT_EQ(unit.Attribute("name"), c.name) << c.type;
    // 12 channels plus 6 presets make 18 child elements.
    EXPECT_EQ(unit.ElementCount(), c.presets ? 18u : 12u) << c.type;
  }
}

TEST(UnitRegistry, NewUnitHasDefaultChannelsAndPresetsInOrder) {
  const platform::ModuleLock lock;  // stores change under it
  xml::Document lights = BuildEmptyLumivantaLightXML();
  AddLumivantaLightUnit(lights, "00:1A", "10.77.0.5", "1001", "LED5.2");
  xml::Node unit = Registry(lights).FirstElementChild();
  EXPECT_EQ(unit.Attribute("mac"), "00:1A");
  EXPECT_EQ(unit.Attribute("ip"), "10.77.0.5");
  EXPECT_EQ(unit.Attribute("port"), "1001");
  EXPECT_EQ(unit.Attribute("type"), "LED5.2");
  EXPECT_FALSE(unit.HasAttribute("channels"));
  for (std::size_t i = 0; i < 12; ++i) {
    xml::Node ch = unit.ElementAt(i);
    EXPECT_EQ(ch.Name(), "ch" + std::to_string(i + 1));
    EXPECT_EQ(ch.Text(), "Channel " + std::to_string(i + 1));
    // Joining the attributes checks four values at once: state 1, value 50, dimspeed 8 and color w
    // read as 1508w.
    EXPECT_EQ(ch.Attribute("state") + ch.Attribute("value") + ch.Attribute("dimspeed") +
                  ch.Attribute("color"),
              "1508w");
  }
  // Channels take indexes 0 to 11 and presets 12 to 17, so index 14 is the third preset.
  xml::Node btn3 = unit.ElementAt(14);
  EXPECT_EQ(btn3.Name(), "btn3");
  EXPECT_EQ(btn3.Attribute("btnID"), "3");
  for (std::size_t i = 0; i < 12; ++i) {
    xml::Node ch = btn3.ElementAt(i);
    // Preset 3 switches on only its own channel, ch3, at index 2; the other eleven have state 0.
    const bool own = i == 2;
    EXPECT_EQ(ch.Attribute("state"), own ? "1" : "0") << i;
    EXPECT_EQ(ch.Attribute("value"), own ? "250" : "251") << i;
    EXPECT_EQ(ch.Attribute("dimspeed") + ch.Attribute("color"), "8w");
    EXPECT_EQ(ch.Text(), "");
  }
  EXPECT_EQ(unit.ElementAt(17).Name(), "btn6");
}

TEST(UnitRegistry, NinetyNineEntriesBridgesIncludedTakeNoFurtherUnit) {
  const platform::ModuleLock lock;  // stores change under it
  std::vector<std::string> shown;
  // The handler refers to the local vector, so it is cleared at the end of the test. The checks in
  // between are EXPECT, which do not return early and skip that.
  core::SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
  xml::Document lights = BuildEmptyLumivantaLightXML();
  xml::Node units = Registry(lights);
  // 90 and 8 entries make 98, so the next unit is the 99th and fits, and the one after it is
  // refused.
  for (int i = 0; i < 90; ++i) units.AppendElement("unit").SetAttribute("type", "LED5.1");
  for (int i = 0; i < 8; ++i) units.AppendElement("unit").SetAttribute("type", "hue");
  AddLumivantaLightUnit(lights, "98th", "10.77.0.2", "1001", "LED5.1");
  EXPECT_EQ(units.ElementCount(), 99u);
  EXPECT_TRUE(shown.empty());
  // Comparing the whole text shows that a refused unit leaves no partial entry.
  const std::string before = lights.ToString();
  AddLumivantaLightUnit(lights, "100th", "10.77.0.2", "1001", "LED5.1");
  EXPECT_EQ(lights.ToString(), before);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Sorry, you can only have up to 99 Lumivanta Light Units."}));
  core::SetMessageBoxHandler(nullptr);
}

TEST(UnitRegistry, StoreWithoutRegistryIsAnError) {
  const platform::ModuleLock lock;  // stores change under it
  // myunits is there but holds no units element, so the new unit has no parent to go into.
  xml::Document lights = xml::Document::Parse("<LumivantaLight><myunits/></LumivantaLight>");
  EXPECT_THROW(AddLumivantaLightUnit(lights, "m", "i", "1", "LED5.1"), std::invalid_argument);
}

}  // namespace
}  // namespace LumivantaModule
