/*
 * Loads the light store from files of different ages and conditions, and checks the document, the
 * reported LightsLoad value and the bytes on disk. Load puts the document and its path into a
 * State, and a later SaveLumivantaLightXML writes that document to that path. Loading by itself
 * does not write the store: a new or migrated document stays in memory until it is saved. An
 * unreadable file is moved aside first, and where that fails the save is refused. The last test
 * covers the time-based record ids that need a clock under control.
 */
#include "core/lights_store.h"

#include <gtest/gtest.h>

#include "core/record_id.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

class LightsStore : public ::testing::Test {
 protected:
  fs::path LightsFile() const { return prefs_.Path() / kLightsFileName; }
  void PutFixture(const std::string& name) { fs::copy_file(Fixture(name), LightsFile()); }
  LightsLoad Load(State& state) {
    return Locked([&] { return LoadLumivantaLightStore(state, prefs_.Path()); });
  }

  // New schedule ids and the names of files moved aside contain the time, so it is held still.
  AtFixedTime clock_;
  TempFolder prefs_;
  State state_;
};

TEST_F(LightsStore, LoadedStoreSavesBackByteForByteWithMode0600) {
  PutFixture("lights_v1.xml");
  const std::string original = ReadBytes(LightsFile());
  // Gives the file mode 0704, so the 0600 found after the save must have been set by the save and
  // not carried over.
  fs::permissions(LightsFile(), fs::perms::owner_all | fs::perms::others_read);
  ASSERT_EQ(Load(state_), LightsLoad::Loaded);
  // Whitespace is kept in the document, yet only elements count as children.
  xml::Node unit = state_.LumivantaLightXML.SelectFirst("//unit");
  EXPECT_EQ(unit.ElementCount(), 2u);
  // The spaces around the text must survive the load, or the file could not be saved back byte for
  // byte.
  EXPECT_EQ(unit.ElementAt(1).Text(), "  Relay  ");
  // A version 1 store keeps its schedule ids.
  EXPECT_EQ(state_.LumivantaLightXML.SelectFirst("//schedule").Attribute("id"),
            "Sch-201501010000000");

  EXPECT_TRUE(SaveLumivantaLightXML(state_));
  EXPECT_EQ(ReadBytes(LightsFile()), original);
  EXPECT_EQ(Mode(LightsFile()), 0600u);
}

TEST_F(LightsStore, NoFileBuildsTheEmptyStoreWithoutSavingIt) {
  ASSERT_EQ(Load(state_), LightsLoad::Created);
  // The path is set although the file does not exist yet, because the first save needs it.
  EXPECT_EQ(state_.LumivantaLightXMLFile, LightsFile());
  EXPECT_FALSE(fs::exists(LightsFile()));
  const std::string empty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LumivantaLight><myunits><units/></myunits><mysettings/><myschedules/><myzones/>"
      "<myscenarios/></LumivantaLight>\n";
  EXPECT_EQ(state_.LumivantaLightXML.ToString(), empty);
  EXPECT_TRUE(SaveLumivantaLightXML(state_));
  EXPECT_EQ(ReadBytes(LightsFile()), empty);

  // Saved without a version, the next start migrates it.
  State next;
  // A second State reads what the first one saved, as after a restart.
  EXPECT_EQ(Load(next), LightsLoad::Loaded);
  EXPECT_EQ(next.LumivantaLightXML.Root().Attribute("version"), "1");
}

TEST_F(LightsStore, OldStoresGetNewScheduleIdsInMemoryOnly) {
  const std::string time = RecordTime(FixedTime());
  struct Case {
    std::string version_attribute;
    bool migrated;
  };
  // A missing or empty version and numbers below 1, such as 0.9, are migrated; 1 and above are
  // left as they are.
  const Case cases[] = {{"", true},
                        {" version=\"\"", true},
                        {" version=\"0\"", true},
                        {" version=\"0.9\"", true},
                        {" version=\"1\"", false},
                        {" version=\"2\"", false}};
  const std::string v0 = ReadBytes(Fixture("lights_v0.xml"));
  for (const Case& c : cases) {
    std::string text = v0;
    // "<LumivantaLight>" is 16 characters long. The fixture must contain exactly this tag, since
    // replace throws when find returns npos.
    text.replace(text.find("<LumivantaLight>"), 16, "<LumivantaLight" + c.version_attribute + ">");
    WriteBytes(LightsFile(), text);
    State state;
    ASSERT_EQ(Load(state), LightsLoad::Loaded);
    const auto ids = Ids(state.LumivantaLightXML.Select("//schedule"));
    if (c.migrated) {
      // The schedules are numbered from 0 in document order. They share the same time, so the
      // number is what keeps their ids apart.
      EXPECT_EQ(ids, (std::vector<std::string>{"Sch-" + time + "0", "Sch-" + time + "1",
                                               "Sch-" + time + "2"}))
          << c.version_attribute;
      EXPECT_EQ(state.LumivantaLightXML.Root().Attribute("version"), "1");
      // The rest of each schedule is untouched.
      EXPECT_EQ(state.LumivantaLightXML.Select("//schedule")[2].Attribute("disabled"), "1");
    } else {
      // Without migration even the empty third id is kept.
      EXPECT_EQ(ids, (std::vector<std::string>{"old-a", "old-b", ""})) << c.version_attribute;
    }
    EXPECT_EQ(ReadBytes(LightsFile()), text);  // nothing saved
  }
}

TEST_F(LightsStore, UnreadableFileIsMovedAsideAndNeverOverwritten) {
  const std::string broken = ReadBytes(Fixture("lights_broken.xml"));
  const fs::path aside = prefs_.Path() / ("Lumivanta_lights.xml.bad-" + RecordTime(FixedTime()));
  // Each round is a start of its own that finds the same broken bytes; the clock does not move
  // between them.
  for (int start = 1; start <= 2; ++start) {
    WriteBytes(LightsFile(), broken);
    State state;
    ASSERT_EQ(Load(state), LightsLoad::Created);
    EXPECT_FALSE(fs::exists(LightsFile()));
    // Saving is allowed here because the bad bytes are already under another name.
    EXPECT_TRUE(SaveLumivantaLightXML(state));
  }
  // Two failures within the same second keep both bad files.
  EXPECT_EQ(ReadBytes(aside), broken);
  // The first file has the plain name, so the second gets "-2" and does not replace it.
  EXPECT_EQ(ReadBytes(aside.string() + "-2"), broken);
  EXPECT_EQ(FilesStartingWith(prefs_.Path(), "Lumivanta_lights.xml.bad-").size(), 2u);
  EXPECT_TRUE(xml::Document::Parse(ReadBytes(LightsFile())).SelectFirst("//myunits/units"));
}

TEST_F(LightsStore, UnreadableFileThatCannotBeMovedIsNeverSavedOver) {
  // A name so long that the ".bad-" name cannot exist.
  state_.LumivantaLightXMLFile = prefs_.Path() / std::string(250, 'l');
  WriteBytes(state_.LumivantaLightXMLFile, "<broken");
  // Called directly, because Load would set the path to the default file name.
  EXPECT_FALSE(Locked([&] { return LoadLumivantaLightXMLFile(state_); }));
  // A complete document is put in place to show that the refusal comes from the failed load and
  // not from an empty document.
  state_.LumivantaLightXML = BuildEmptyLumivantaLightXML();
  EXPECT_FALSE(SaveLumivantaLightXML(state_));
  EXPECT_EQ(ReadBytes(state_.LumivantaLightXMLFile), "<broken");
}

TEST_F(LightsStore, FileWithoutItsRootElementIsReportedAndNeverSaved) {
  PutFixture("lights_wrong_root.xml");
  const std::string original = ReadBytes(LightsFile());
  EXPECT_EQ(Load(state_), LightsLoad::NoRootElement);
  EXPECT_FALSE(SaveLumivantaLightXML(state_));
  EXPECT_EQ(ReadBytes(LightsFile()), original);
}

TEST_F(LightsStore, FailedSaveThrowsAndKeepsTheDocument) {
  state_.LumivantaLightXML = BuildEmptyLumivantaLightXML();
  // The parent folder does not exist, so the write must fail.
  state_.LumivantaLightXMLFile = prefs_.Path() / "missing-folder" / kLightsFileName;
  state_.LumivantaLightXML.Root().SetAttribute("version", "1");
  // A failed write throws, while a save that is refused returns false; callers have to handle
  // both.
  EXPECT_THROW(SaveLumivantaLightXML(state_), std::system_error);
  EXPECT_EQ(state_.LumivantaLightXML.Root().Attribute("version"), "1");
}

TEST(RecordId, FourteenDigitsAndMovedOnWhileTaken) {
  platform::LocalDateTime t{};
  t.year = 2015, t.month = 3, t.day = 12, t.hour = 4, t.minute = 3, t.second = 5;
  // Single digits are padded with a zero, so the length stays 14 and ids sort by time.
  EXPECT_EQ(RecordTime(t), "20150312040305");

  // 23:59:59 on 31 December moves on into the next year.
  std::tm end{};
  // tm_year counts from 1900 and tm_mon from 0, so this is December 2024. The -1 lets mktime
  // decide about daylight saving time.
  end.tm_year = 124, end.tm_mon = 11, end.tm_mday = 31, end.tm_hour = 23, end.tm_min = 59,
  end.tm_sec = 59, end.tm_isdst = -1;
  const platform::ScopedWallClock last([&] { return platform::ToLocal(std::mktime(&end)); });
  xml::Document store = xml::Document::Parse(
      "<r><zone id=\"Z-20241231235959\"/><setting id=\"L-202501010000003\"/></r>");
  // The zone already has the id for 23:59:59, so the time moves on by one second, through day,
  // month and year.
  EXPECT_EQ(NewRecordId(store, "Z-"), "Z-20250101000000");
  // With the ending 3 the id for 23:59:59 is still free; the one in the store belongs to the
  // second after it.
  EXPECT_EQ(NewRecordId(store, "L-", "3"), "L-202412312359593");
  store.Root().AppendElement("x").SetAttribute("id", "L-202412312359593");
  // The next second's id is taken too.
  EXPECT_EQ(NewRecordId(store, "L-", "3"), "L-202501010000013");
}

}  // namespace
}  // namespace LumivantaModule
