/*
 * Puts alarm store files into temporary folders, loads them, and compares both the reported
 * AlarmLoad value and the bytes left on disk. A test first places a file with PutFixture or
 * WriteBytes, or leaves the folder empty, and then calls Load, which fills a State for the later
 * checks. Saving and moving the mail password work on that loaded State, so they have to come
 * after the load. The cases that end in Unreadable or NoRootElement expect the save to be refused,
 * which keeps the user's file as it was.
 */
#include "core/alarm_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/record_id.h"
#include "platform/files.h"
#include "store_fixture.h"

namespace LumivantaModule {
namespace {

using namespace storetest;

class AlarmStore : public ::testing::Test {
 protected:
  fs::path AlarmFile() const { return prefs_.Path() / kAlarmFileName; }
  void PutFixture(const std::string& name) { fs::copy_file(Fixture(name), AlarmFile()); }
  // The State is a parameter, so a test can load a second one from the same folders, as after a
  // restart.
  AlarmLoad Load(State& state) {
    return Locked([&] { return LoadLumivantaAlarmStore(state, prefs_.Path(), movies_.Path()); });
  }
  // The encryption is passed in, so a test can make it fail or return a known text without a real
  // key.
  bool MovePassword(const std::function<std::string(std::string_view)>& encrypt) {
    return Locked([&] { return MigrateAlarmEmailPassword(state_, encrypt); });
  }
  xml::Node Root() const { return state_.AlarmXML.Root(); }

  // Holds the time still, so the name of a file moved aside can be worked out from FixedTime().
  AtFixedTime clock_;
  TempFolder prefs_, movies_;
  State state_;
};

TEST_F(AlarmStore, FirstStartWritesTheDefaultStoreAndMakesTheRecordingsFolder) {
  ASSERT_EQ(Load(state_), AlarmLoad::Created);
  const fs::path recordings = movies_.Path() / "LumivantaRecordings";
  EXPECT_TRUE(fs::is_directory(recordings));
  EXPECT_EQ(state_.Alarmrecloc, recordings);
  // The whole text is compared, which also fixes the order of elements and attributes. The recloc
  // value is the shell form of the folder, so it is built with ToShellPath and not from the plain
  // path.
  EXPECT_EQ(ReadBytes(AlarmFile()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LumivantaAlarm recloc=\"" +
                platform::ToShellPath(recordings) +
                "\"><cams/><actions><disarmed recdur=\"0\" alert=\"0\"/>"
                "<homearmed recdur=\"60\" alert=\"10\"/><armed recdur=\"300\" alert=\"10\"/>"
                "</actions><emails/><notifications><notification url=\"\"/></notifications>"
                "</LumivantaAlarm>\n");
  EXPECT_EQ(Mode(AlarmFile()), 0600u);
}

TEST_F(AlarmStore, CurrentStoreLoadsUnchangedAndSavesBackByteForByte) {
  PutFixture("alarm_current.xml");
  const std::string original = ReadBytes(AlarmFile());
  // A load that wrote the same bytes again would pass a comparison of contents; the modification
  // time shows that nothing was written.
  const auto modified = fs::last_write_time(AlarmFile());
  ASSERT_EQ(Load(state_), AlarmLoad::Loaded);
  EXPECT_EQ(fs::last_write_time(AlarmFile()), modified);
  // Readers take the state actions by position among element children.
  EXPECT_EQ(state_.AlarmXML.SelectFirst("//actions").ElementAt(2).Name(), "armed");
  EXPECT_TRUE(SaveAlarmXML(state_));
  EXPECT_EQ(ReadBytes(AlarmFile()), original);
}

TEST_F(AlarmStore, OldStoresAreMigratedAndSaved) {
  PutFixture("alarm_old.xml");
  ASSERT_EQ(Load(state_), AlarmLoad::Loaded);
  EXPECT_EQ(Root().Attribute("recusr"), "pi");
  xml::Node last = Root().ElementAt(Root().ElementCount() - 1);
  EXPECT_EQ(last.Name(), "notifications");
  EXPECT_EQ(last.ElementCount(), 1u);
  EXPECT_TRUE(last.FirstElementChild("notification").HasAttribute("url"));
  // The test has not called SaveAlarmXML, so equal texts mean that the load itself saved the
  // migrated document.
  EXPECT_EQ(ReadBytes(AlarmFile()), state_.AlarmXML.ToString());

  // Another recording user, and a store that has its notifications, stay as they are.
  State other;
  // copy_file throws when its target exists, so the first store has to go before the next fixture
  // is copied.
  fs::remove(AlarmFile());
  PutFixture("alarm_pi_other_user.xml");
  const std::string original = ReadBytes(AlarmFile());
  ASSERT_EQ(Load(other), AlarmLoad::Loaded);
  EXPECT_EQ(other.AlarmXML.Root().Attribute("recusr"), "bob");
  EXPECT_EQ(ReadBytes(AlarmFile()), original);
}

TEST_F(AlarmStore, UnreadableFileIsMovedAsideAndTheDefaultStoreTakesItsPlace) {
  WriteBytes(AlarmFile(), "<LumivantaAlarm><cams>");
  ASSERT_EQ(Load(state_), AlarmLoad::Created);
  const fs::path aside = prefs_.Path() / ("Lumivanta_alarm.xml.bad-" + RecordTime(FixedTime()));
  EXPECT_EQ(ReadBytes(aside), "<LumivantaAlarm><cams>");
  EXPECT_TRUE(xml::Document::Parse(ReadBytes(AlarmFile())).SelectFirst("/LumivantaAlarm/actions"));
}

TEST_F(AlarmStore, UnreadableFileThatCannotBeMovedStaysEmptyAndIsNeverSaved) {
  // Every name the bad file could be moved to is taken: it stays where it is.
  for (int n = 1; n < 100; ++n) {
    // The first name ends with the time alone and the later ones add a number: "-2" for n = 2, up
    // to "-99" for n = 99.
    fs::create_directory(AlarmFile().string() + ".bad-" + RecordTime(FixedTime()) +
                         (n == 1 ? "" : "-" + std::to_string(n)));
  }
  WriteBytes(AlarmFile(), "<broken");
  ASSERT_EQ(Load(state_), AlarmLoad::Unreadable);
  EXPECT_FALSE(Root());
  EXPECT_FALSE(SaveAlarmXML(state_));
  EXPECT_EQ(ReadBytes(AlarmFile()), "<broken");
}

TEST_F(AlarmStore, FileWithoutItsRootElementIsKeptAndNeverSaved) {
  PutFixture("alarm_wrong_root.xml");
  const std::string original = ReadBytes(AlarmFile());
  ASSERT_EQ(Load(state_), AlarmLoad::NoRootElement);
  // The foreign document stays readable in memory although saving it is refused.
  EXPECT_EQ(state_.AlarmXML.Root().Name(), "Alarm");
  EXPECT_FALSE(SaveAlarmXML(state_));
  EXPECT_EQ(ReadBytes(AlarmFile()), original);
}

TEST_F(AlarmStore, PlainEmailPasswordIsClearedOnlyOnceItIsStoredEncrypted) {
  PutFixture("alarm_old.xml");
  ASSERT_EQ(Load(state_), AlarmLoad::Loaded);
  // Taken after the load, because loading this old fixture already rewrites the file.
  const std::string saved = ReadBytes(AlarmFile());
  xml::Node emails = state_.AlarmXML.SelectFirst("//emails");

  // An empty result counts as a failed encryption: the plain password must stay, or it would be
  // lost with nothing to replace it.
  EXPECT_FALSE(MovePassword([](std::string_view) { return ""; }));
  EXPECT_EQ(emails.Attribute("pw"), "s3cret");
  EXPECT_FALSE(emails.HasAttribute("epw"));
  EXPECT_EQ(ReadBytes(AlarmFile()), saved);

  // The callback gives "0A1B" for the exact stored password and nothing for other input, so the
  // epw check below also proves what was passed in.
  EXPECT_TRUE(MovePassword([](std::string_view plain) {
    return plain == "s3cret" ? std::string("0A1B") : std::string();
  }));
  EXPECT_EQ(emails.Attribute("epw"), "0A1B");
  // The attribute is emptied and not removed, so both its presence and its value are checked.
  EXPECT_TRUE(emails.HasAttribute("pw"));
  EXPECT_EQ(emails.Attribute("pw"), "");
  EXPECT_EQ(ReadBytes(AlarmFile()), state_.AlarmXML.ToString());
  // Nothing left to move.
  EXPECT_FALSE(MovePassword([](std::string_view) { return "FF"; }));
  // A second move would have put "FF" here and replaced the working password.
  EXPECT_EQ(emails.Attribute("epw"), "0A1B");
}

}  // namespace
}  // namespace LumivantaModule
