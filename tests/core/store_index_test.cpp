// The element index beside the stores must answer exactly as XPath over the tree does, after
// every kind of change, and must never show in the saved text; the texts kept between saves must
// follow every change as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <set>
#include <thread>

#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/schedule_records.h"
#include "core/unit_registry.h"
#include "core/xml_helper.h"
#include "core/zones.h"
#include "platform/module_lock.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

// Whitespace between elements, two registry units, unit copies inside settings (so "//unit"
// finds both kinds), a setting without an id, an empty id, zone links and a setting outside
// mysettings that the rooted and chained paths must leave out.
constexpr const char* kStore = R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1">
  <myunits>
    <units>
      <unit mac="00:00:00:00:00:01" ip="10.77.0.2" port="1001" type="LED5.2" name="A"><ch1 state="1"/></unit>
      <unit mac="00:00:00:00:00:02" ip="10.77.0.3" port="1001" type="LED5.2" name="B"><ch1 state="0"/></unit>
    </units>
  </myunits>
  <mysettings>
    <setting id="L-1" name="One" man="1"><units><unit mac="00:00:00:00:00:01" ip="10.77.0.2"><ch1 state="1"/></unit></units><zones><zone zid="Z-1"/></zones></setting>
    <setting id="L-2" name="Two"><units><unit mac="00:00:00:00:00:02"><ch1 state="1"/></unit><unit mac="00:00:00:00:00:01"/></units><zones><zone zid="Z-1"/><zone zid="Z-2"/></zones></setting>
    <setting name="No id"><units/></setting>
    <setting id="" name="Empty id" man="1"><units/></setting>
  </mysettings>
  <myschedules>
    <schedule id="Sch-1" setting="L-1" type="0"/>
    <schedule id="Sch-2" setting="L-2" type="1"/>
  </myschedules>
  <myzones><zone id="Z-1" name="Down"/><zone id="Z-2" name="Up"/></myzones>
  <myscenarios><scenario id="S-1" name="Party"><event t_id="L-1"/></scenario></myscenarios>
  <archive><setting id="L-1" name="Old"><units><unit mac="00:00:00:00:00:01"/></units></setting></archive>
</LumivantaLight>
)";

// One path to look up by index and by XPath. With an attribute, the lookup is repeated for each
// value that ValuesOf finds.
struct Query {
  const char* path;
  const char* attribute;  // "" for none
};

// Rooted and "//" paths are mixed on purpose: in kStore "//setting" with id L-1 also finds the
// archived one, while "//mysettings/setting" must not. The list also has attributes that no
// element on the path carries, a root that does not match and a path that finds nothing.
constexpr Query kQueries[] = {
    {"//mysettings/setting", ""},
    {"//mysettings/setting", "id"},
    {"//mysettings/setting", "man"},
    {"/LumivantaLight/mysettings/setting", "man"},
    {"//setting", "id"},
    {"//setting", "man"},
    {"/LumivantaLight/myunits/units/unit", ""},
    {"/LumivantaLight/myunits/units/unit", "ip"},
    {"/LumivantaLight/myunits/units/unit", "mac"},
    {"//myunits/units/unit", ""},
    {"//unit", "mac"},
    {"//unit", "id"},
    {"//myzones/zone", ""},
    {"//myzones/zone", "id"},
    {"//mysettings/setting/zones/zone", "zid"},
    {"//myschedules/schedule", ""},
    {"//myschedules/schedule", "id"},
    {"//myschedules/schedule", "setting"},
    {"//myscenarios/scenario", ""},
    {"//myscenarios", ""},
    {"//LumivantaLight", ""},
    {"/mysettings/setting", ""},
    {"//nothing/here", "id"},
};

std::set<std::string> ValuesOf(const xml::Document& document, const std::string& attribute) {
  // Two values are tried whatever the tree holds. The empty one separates an attribute that is
  // present but empty, which XPath matches, from one that is missing, which it does not; the other
  // must find nothing.
  std::set<std::string> values{"", "not stored"};
  for (const xml::Node& element : document.Select("//*[@" + attribute + "]")) {
    values.insert(element.Attribute(attribute));
  }
  return values;
}

// XPath 1.0 has no lower-case function, so the query folds the element's name with translate() and
// this folds the name searched for. The cast matters because tolower() is undefined for negative
// char values.
std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compares order as well as content, since XPath answers in document order. Only the sizes are
// printed, which is enough to tell a lost or extra element from a wrong order.
void ExpectSame(const std::vector<xml::Node>& indexed, const std::vector<xml::Node>& plain,
                const std::string& what) {
  EXPECT_EQ(indexed, plain) << what << ": " << indexed.size() << " indexed, " << plain.size()
                            << " by XPath";
}

// Every indexed lookup against the plain XPath lookup over the same tree.
void ExpectIndexAgrees(const xml::Document& document, const std::string& step) {
  for (const Query& q : kQueries) {
    const std::string path = q.path;
    if (*q.attribute == '\0') {
      ExpectSame(document.Elements(path), document.Select(path), step + " " + path);
      // The single lookup is compared separately, also for paths without a match, where both must
      // give the same empty result.
      EXPECT_EQ(document.FirstElement(path), document.SelectFirst(path)) << step << " " << path;
      continue;
    }
    for (const std::string& value : ValuesOf(document, q.attribute)) {
      const std::string query = path + "[@" + q.attribute + "=$v]";
      const std::string what = step + " " + query + " v=" + value;
      // The value is bound as $v rather than written into the path, so quotes in it cannot change
      // the query.
      ExpectSame(document.Elements(path, q.attribute, value),
                 document.Select(query, {{"v", value}}), what);
      EXPECT_EQ(document.FirstElement(path, q.attribute, value),
                document.SelectFirst(query, {{"v", value}}))
          << what;
    }
  }
  // The settings here are not limited to mysettings: in the loaded kStore, L-1 gives two units,
  // one from its own entry and one from the archived setting.
  for (const std::string& id : ValuesOf(document, "id")) {
    ExpectSame(UnitsOfSetting(document, id),
               document.Select("//setting[@id=$id]/units/unit", {{"id", id}}),
               step + " units of setting " + id);
  }
  // In the loaded kStore, Z-1 gives L-1 and L-2 in that order, and Z-2 only L-2.
  for (const std::string& zone : ValuesOf(document, "zid")) {
    ExpectSame(SettingsInZone(document, zone),
               document.Select("//mysettings/setting[./zones/zone/@zid = $z]", {{"z", zone}}),
               step + " settings in zone " + zone);
  }
  // "MYZONES" and "Unit" separate the two lookups: the exact one finds nothing for them in kStore,
  // while the one ignoring case finds myzones and the first unit.
  for (const char* name : {"LumivantaLight", "setting", "ch1", "zone", "MYZONES", "Unit", "none"}) {
    EXPECT_EQ(document.FirstElementNamed(name),
              document.SelectFirst("//*[name()=$n]", {{"n", name}}))
        << step << " named " << name;
    EXPECT_EQ(XMLHelper::FindNodeNameInXMLDocument(document, name),
              document.SelectFirst("//*[translate(name(), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                                   "'abcdefghijklmnopqrstuvwxyz') = $n]",
                                   {{"n", Lowered(name)}}))
        << step << " named ignoring case " << name;
  }
}

class StoreIndex : public ::testing::Test {
 protected:
  void SetUp() override { Load(kStore); }

  // Goes through a real file, as the daemon's load does, and into the same state_, so a later call
  // replaces the document under a fixture already in use.
  void Load(const std::string& text) {
    WriteBytes(prefs_.Path() / kLightsFileName, text);
    ASSERT_EQ(Locked([&] { return LoadLumivantaLightStore(state_, prefs_.Path()); }),
              LightsLoad::Loaded);
  }

  // The const covers the document handle, not the tree: the operations below change the store
  // through this reference.
  const xml::Document& Lights() const { return state_.LumivantaLightXML; }
  // Uses XPath rather than the index, so a stale index cannot misdirect the change that is meant
  // to expose it.
  xml::Node Setting(const char* id) const {
    return Lights().SelectFirst("//mysettings/setting[@id=$id]", {{"id", id}});
  }

  TempFolder prefs_;
  State state_;
};

// The text a save takes keeps parts between saves; it must be libxml2's save of the tree as it is.
void ExpectSavedTextCurrent(const xml::Document& document, const std::string& step) {
  EXPECT_EQ(document.ToString(), document.LibraryText()) << step;
}

TEST_F(StoreIndex, IndexAndSavedTextFollowEveryKindOfChange) {
  struct Operation {
    const char* name;
    std::function<void()> apply;
  };
  // The steps build on each other, so their order matters: each one starts from the tree the
  // previous one left, and names such as L-9 or the third zone exist only because of earlier
  // steps.
  const Operation operations[] = {
      {"load", [] {}},
      {"add setting", [&] { AddLightSetting(Lights()); }},
      {"rename setting", [&] { Setting("L-2").SetAttribute("id", "L-9"); }},
      {"take a setting's id away", [&] { Setting("L-9").RemoveAttribute("id"); }},
      {"give it back",
       [&] { Lights().Select("//setting[@name='Two']")[0].SetAttribute("id", "L-2"); }},
      {"manual on", [&] { Setting("L-2").SetAttribute("man", "1"); }},
      {"manual off", [&] { Setting("L-1").SetAttribute("man", "0"); }},
      {"move unit address",
       [&] { Lights().Select("//myunits/units/unit")[1].SetAttribute("ip", "10.77.0.2"); }},
      {"register unit",
       [&] {
         AddLumivantaLightUnit(Lights(), "00:00:00:00:00:03", "10.77.0.4", "1001", "LED5.2");
       }},
      {"add zone", [&] { AddLumivantaZONE(Lights()); }},
      {"link zone",
       [&] {
         // kStore has two zones, so index 2 is the one the step before has just added; its id
         // comes from the clock and has to be read back.
         AddSettingToZone(Lights(), "L-2", Lights().Select("//myzones/zone")[2].Attribute("id"));
       }},
      {"add schedule",
       [&] { AddEditLightSchedule(Lights(), "", "L-2", "n", "0", "7", "0", "1", "0", "0"); }},
      {"edit schedule",
       [&] { AddEditLightSchedule(Lights(), "Sch-1", "L-2", "n", "0", "7", "0", "1", "0", "0"); }},
      {"reorder settings", [&] { ReIndexSetting(state_, "L-2", "L-1"); }},
      {"move a unit copy",
       [&] {
         Setting("L-1").FirstElementChild("units").AppendChild(UnitsOfSetting(Lights(), "L-2")[0]);
       }},
      {"move a setting out",
       [&] {
         // Placed in front of the archived L-1, so "//setting" still finds two elements with that
         // id while "//mysettings/setting" finds none.
         Lights()
             .SelectFirst("//archive")
             .InsertBefore(Setting("L-1"), Lights().SelectFirst("//archive/setting"));
       }},
      {"move it back",
       [&] {
         // Chosen by name because the archive now holds two settings with the id L-1.
         Lights()
             .SelectFirst("//mysettings")
             .AppendChild(Lights().SelectFirst("//archive/setting[@name='One']"));
       }},
      {"replace a setting's children by text", [&] { Setting("L-2").SetText("gone"); }},
      {"remove a zone", [&] { Lights().SelectFirst("//myzones/zone").Remove(); }},
      {"delete setting", [&] { DeleteLightSetting(Lights(), "L-1"); }},
      {"remove the registry", [&] { Lights().SelectFirst("//myunits/units").Remove(); }},
      {"restore another store", [&] { Load(ReadBytes(Fixture("lights_v1.xml"))); }},
      {"migration at load", [&] { Load(ReadBytes(Fixture("lights_v0.xml"))); }},
  };
  for (const Operation& op : operations) {
    // Looked up before the change too, so that a stale index would show.
    ExpectIndexAgrees(Lights(), std::string("before ") + op.name);
    ExpectSavedTextCurrent(Lights(), std::string("before ") + op.name);
    // A copied document is a handle on the same tree, not a snapshot. Comparing it later therefore
    // shows whether the store was replaced by a load, while a change in place shows only in the
    // change count.
    const xml::Document before = Lights();
    const std::uint64_t changes = before.ChangeCount();
    Locked(op.apply);
    // What is made from the store (the settings page's rows) is kept while both stay the same.
    if (std::string_view(op.name) != "load") {
      // Whoever keeps something made from the store may reuse it while both document and count are
      // the same, so each operation must alter at least one. The first entry does nothing and is
      // left out.
      EXPECT_FALSE(Lights() == before && Lights().ChangeCount() == changes)
          << op.name << " left the change count as it was";
    }
    ExpectIndexAgrees(Lights(), std::string("after ") + op.name);
    ExpectSavedTextCurrent(Lights(), std::string("after ") + op.name);
  }
}

TEST_F(StoreIndex, LeavesTheSavedBytesAsTheyWere) {
  // Fills the index before saving, so any trace it left in the tree would show in the file.
  ExpectIndexAgrees(Lights(), "loaded");
  ASSERT_TRUE(SaveLumivantaLightXML(state_));
  // Byte for byte, including the white space between elements and the order of attributes.
  EXPECT_EQ(ReadBytes(state_.LumivantaLightXMLFile), kStore);

  // The same change on a copy that was never looked up gives the same file.
  xml::Document plain = xml::Document::Parse(kStore);
  Locked([&] {
    // The list holds copies of the handles, so the same two changes reach both trees: the one with
    // a filled index and the one that was parsed afresh.
    for (const xml::Document& document : {Lights(), plain}) {
      DeleteLightSetting(document, "L-2");
      AddLumivantaZONE(document);
    }
    // The new zone's id is made from the clock, which may have passed a second in between.
    plain.SelectFirst("//myzones/zone[last()]")
        .SetAttribute("id", Lights().SelectFirst("//myzones/zone[last()]").Attribute("id"));
  });
  ExpectIndexAgrees(Lights(), "changed");
  ASSERT_TRUE(SaveLumivantaLightXML(state_));
  EXPECT_EQ(ReadBytes(state_.LumivantaLightXMLFile), plain.ToString());
}

// Handlers change and save the store while a reader keeps loading the file: every load sees a
// whole document, and the file ends as the last handler left the store.
TEST_F(StoreIndex, SavesUnderLoadWriteConsistentDocuments) {
  constexpr int kHandlers = 4;
  constexpr int kSavesEach = 25;
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  // The reader takes no module lock on purpose. It sees the file as another process would, at any
  // moment of a save, so each save has to replace the old text as a whole.
  std::thread reader([&] {
    while (!done) {
      const xml::Document read = xml::Document::Parse(ReadBytes(state_.LumivantaLightXMLFile));
      EXPECT_TRUE(read.FirstElement("/LumivantaLight/myzones")) << "a torn file";
      ++loads;
    }
  });
  std::vector<std::thread> handlers;
  for (int h = 0; h < kHandlers; ++h) {
    handlers.emplace_back([&, h] {
      for (int i = 0; i < kSavesEach; ++i) {
        // Taken anew each round so that the handlers interleave. It covers the change and its save
        // together, so no handler writes out another's half-made change.
        platform::ModuleLock lock;
        xml::Node zone = Lights().FirstElement("//myzones").AppendElement("zone");
        // Handler and round make each id unique. The setting's name below is overwritten by all
        // handlers, so it ends as the last one left it.
        zone.SetAttribute("id", "Z-" + std::to_string(h) + "-" + std::to_string(i));
        Setting("L-1").SetAttribute("name", "by " + std::to_string(h));
        EXPECT_TRUE(SaveLumivantaLightXML(state_));
      }
    });
  }
  for (std::thread& handler : handlers) handler.join();
  // Set only after all handlers are done, so the reader runs alongside every save.
  done = true;
  reader.join();
  EXPECT_GT(loads, 0);
  const xml::Document saved = xml::Document::Parse(ReadBytes(state_.LumivantaLightXMLFile));
  // Two zones from kStore plus 4 handlers times 25 rounds make 102; a smaller number would mean
  // that a change was lost.
  EXPECT_EQ(saved.Elements("//myzones/zone").size(), 2u + kHandlers * kSavesEach);
  // The count alone would miss a stale name or a save overtaken by an older one; comparing with
  // the tree in memory catches both.
  EXPECT_EQ(ReadBytes(state_.LumivantaLightXMLFile), Lights().ToString());
}

TEST(StoreIndexPath, MalformedPathsAreRefused) {
  const xml::Document document = xml::Document::Parse(kStore);
  // In order: empty, no leading slash, no name at all, "//" after the start, a trailing slash and
  // three slashes. They must throw, because an empty answer would look like an element that is not
  // there.
  for (const char* path : {"", "mysettings", "//", "//a//b", "/a/", "///a"}) {
    EXPECT_THROW(document.Elements(path), xml::Error) << path;
  }
}

}  // namespace
}  // namespace LumivantaModule
