/*
 * Writes preferences through the store's free functions and checks them against the XML file in a
 * temporary configuration folder. SetUp calls InnitiatePrefs, so a fixture test starts with a file
 * that holds just the root; calling it again reads the file anew, as a restart would.
 * SetPrefsValue writes to disk at once, so the tests can look at the file right after it. The
 * outcome of the last InnitiatePrefs decides what later calls do: after a damaged file new values
 * are dropped, and without a folder they stay in memory. The last test checks mail addresses and
 * does not use the store.
 */
#include "core/preference_store.h"

#include <gtest/gtest.h>

#include "core/test_folders.h"
#include "core/xml_document.h"
#include "platform/files.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace KTRModule;
using coretest::Mode;

class PreferenceStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a loaded
  // store.
  void SetUp() override { ASSERT_TRUE(InnitiatePrefs()); }
  fs::path File() const { return home.PrefsFolder() / "LumivantaDaemon_prefs.xml"; }
  std::string FileText() const { return platform::ReadFile(File()); }
  // Names of the root's element children, in order.
  std::vector<std::string> StoredKeys() const {
    // The names come from the file and not from the store in memory, so they show what was really
    // saved.
    std::vector<std::string> names;
    for (const xml::Node& child : xml::Document::Parse(FileText()).Root().ElementChildren()) {
      names.push_back(child.Name());
    }
    return names;
  }

  // Members are built before SetUp runs, so the temporary folder is already in force when the
  // store is first loaded.
  coretest::TempConfigHome home;
};

TEST_F(PreferenceStoreTest, FirstStartMakesFolderAndFileHoldingOnlyTheRoot) {
  EXPECT_EQ(prefsFolder(), home.PrefsFolder());
  EXPECT_EQ(prefsFile(), File());
  EXPECT_EQ(Mode(home.PrefsFolder()), fs::perms::owner_all);
  EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write);
  const xml::Document stored = xml::Document::Parse(FileText());
  ASSERT_TRUE(stored.Root());
  EXPECT_EQ(stored.Root().Name(), "LumivantaDaemon");
  EXPECT_TRUE(StoredKeys().empty());
}

TEST_F(PreferenceStoreTest, MissingKeyReadsEmptyAndWritesNothing) {
  // Compared after the reads, to show that looking up a missing key does not add an element for
  // it.
  const std::string before = FileText();
  EXPECT_EQ(GetPrefsValue(prefs_keys::dpw), "");
  EXPECT_EQ(GetPrefsValue(""), "");
  EXPECT_EQ(FileText(), before);
}

TEST_F(PreferenceStoreTest, WrittenValuesSurviveAReload) {
  // The values include an empty one, markup, quotes, slashes and non-ASCII UTF-8, each of which
  // has to come back unchanged.
  const std::pair<const char*, std::string> cases[] = {
      {prefs_keys::AppLanguage, "1"},
      {prefs_keys::HideScenarios, ""},
      {prefs_keys::menutitlehook, "<p>Lumivanta Daemon</p>"},
      {prefs_keys::premenuhook, "a & b \"quoted\" <br/>"},
      {prefs_keys::SSLcnf, "/CN=10.0.0.2/O=myHome/OU=Me/C=IO/ST=myLAN/L=myLumivanta"},
      {prefs_keys::camaxsemail, "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s@example.se"},
  };
  for (const auto& [key, value] : cases) SetPrefsValue(key, value);
  // Loading again makes sure that the values below come from the file and not from memory.
  ASSERT_TRUE(InnitiatePrefs());
  for (const auto& [key, value] : cases) EXPECT_EQ(GetPrefsValue(key), value) << key;
  // Markup is kept as text, never as elements below the key.
  EXPECT_EQ(FileText().find("<p>"), std::string::npos);
  for (const xml::Node& child : xml::Document::Parse(FileText()).Root().ElementChildren()) {
    EXPECT_EQ(child.ElementCount(), 0u) << child.Name();
  }
}

TEST_F(PreferenceStoreTest, NewKeyIsAppendedAndRewritingChangesTheSameElement) {
  SetPrefsValue("dst", "1");
  SetPrefsValue("theme", "0");
  SetPrefsValue("dst", "0");
  // An empty value keeps the element and its place; dst still comes before theme.
  SetPrefsValue("dst", "");
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"dst", "theme"}));
  ASSERT_TRUE(InnitiatePrefs());
  EXPECT_EQ(GetPrefsValue("dst"), "");
  // After the reload dst is an element without text. Writing to it must fill that element and not
  // append another.
  SetPrefsValue("dst", "1");
  EXPECT_EQ(GetPrefsValue("dst"), "1");
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"dst", "theme"}));
}

TEST_F(PreferenceStoreTest, KeysDifferingInCaseAreSeparate) {
  SetPrefsValue("alarmstate", "2");
  SetPrefsValue("AlarmState", "0");
  EXPECT_EQ(GetPrefsValue("alarmstate"), "2");
  EXPECT_EQ(GetPrefsValue("AlarmState"), "0");
  // XML names are case-sensitive, and a third spelling matches neither of the stored keys.
  EXPECT_EQ(GetPrefsValue("ALARMSTATE"), "");
}

TEST_F(PreferenceStoreTest, EmptyOrMalformedKeyChangesNothing) {
  const std::string before = FileText();
  // Keys become element names, so a space, a bracket or a leading digit makes them unusable.
  // "x|//dpw" would also select a second path if it were joined into an XPath expression.
  for (const char* key : {"", "a b", "x|//dpw", "1abc", "dpw]"}) SetPrefsValue(key, "v");
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(GetPrefsValue("x|//dpw"), "");
}

TEST_F(PreferenceStoreTest, FirstOfTwoElementsOfOneKeyIsReadAndWritten) {
  platform::WriteFileAtomic(File(),
                            "<?xml version=\"1.0\"?>\n<LumivantaDaemon>\n  <pw>one</pw>\n"
                            "  <pw>two</pw>\n</LumivantaDaemon>\n");
  // The file was replaced behind the store's back, so it has to be loaded again before the values
  // are read.
  ASSERT_TRUE(InnitiatePrefs());
  EXPECT_EQ(GetPrefsValue("pw"), "one");
  SetPrefsValue("pw", "three");
  // Apart from the text of the first element, the file stays as it was, including line breaks,
  // indentation and the second element.
  EXPECT_EQ(FileText(),
            "<?xml version=\"1.0\"?>\n<LumivantaDaemon>\n  <pw>three</pw>\n"
            "  <pw>two</pw>\n</LumivantaDaemon>\n");
}

TEST_F(PreferenceStoreTest, RewrittenFileIsOwnerOnlyWhateverItWasBefore) {
  // The file becomes 0644 and the folder 0755, both readable by others. After the load and one
  // write they must be back at 0600 and 0700.
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  fs::permissions(home.PrefsFolder(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  ASSERT_TRUE(InnitiatePrefs());
  SetPrefsValue("speak", "1");
  EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Mode(home.PrefsFolder()), fs::perms::owner_all);
}

TEST_F(PreferenceStoreTest, UnparsableFileLeavesAnEmptyStoreAndKeepsItsBytes) {
  // The text breaks off inside the closing tag of speak, as after an interrupted write.
  const std::string damaged = "<LumivantaDaemon><dpw>secret</dpw><speak>1</spe";
  platform::WriteFileAtomic(File(), damaged);
  EXPECT_FALSE(InnitiatePrefs());
  EXPECT_EQ(GetPrefsValue("dpw"), "");
  // The write must be dropped: saving now would replace the damaged bytes, which may be the user's
  // last copy, with a nearly empty store.
  SetPrefsValue("dpw", "other");
  SetPrefsValue("theme", "0");
  EXPECT_EQ(GetPrefsValue("dpw"), "");
  EXPECT_EQ(GetPrefsValue("theme"), "");
  EXPECT_EQ(FileText(), damaged);
}

TEST(PreferenceStore, WithoutAFolderTheStoreLivesInMemory) {
  testsupport::TempFolder folder;
  // The application-data folder is a plain file, so the preference folder cannot be made.
  const fs::path blocker = folder.Path() / "config";
  platform::WriteFileAtomic(blocker, "");
  // No folder can be made below a plain file, not even by root, so this works where removing
  // permissions would not.
  testsupport::ScopedEnv config_home("XDG_CONFIG_HOME", blocker.c_str());
  EXPECT_FALSE(InnitiatePrefs());
  SetPrefsValue("alarmstate", "1");
  // Unlike after a damaged file, the value is kept, because there is no file that a later save
  // could destroy.
  EXPECT_EQ(GetPrefsValue("alarmstate"), "1");
  EXPECT_NE(PrefsText().find("<alarmstate>1</alarmstate>"), std::string::npos);
}

TEST(ValidateEmailAdr, AcceptsPlainAddressesOnly) {
  // Dots in the local part must not come first, last or twice in a row. The domain needs at least
  // one dot, and its labels must not begin or end with a hyphen. The last address has 400,005
  // characters: a matcher that recurses for each character could run out of stack on it.
  const std::pair<std::string, bool> cases[] = {
      {"alarm@example.com", true},
      {"Alarm.Owner@Example.COM", true},
      {"o'brien+tag@mail.example.co.uk", true},
      {"a!#$%&'*+/=?^_`{|}~-z@x-y.z9", true},
      {"", false},
      {" alarm@example.com", false},
      {"alarm@example.com ", false},
      {"alarm@example.com\n", false},
      {".alarm@example.com", false},
      {"alarm.@example.com", false},
      {"al..arm@example.com", false},
      {"alarm@localhost", false},
      {"alarm@-example.com", false},
      {"alarm@example-.com", false},
      {"alarm@example..com", false},
      {"alarm@example.com.", false},
      {"al@rm@example.com", false},
      {"@example.com", false},
      {"alarm@", false},
      {"al arm@example.com", false},
      {"r\xC3\xA4k@example.com", false},
      {std::string(200000, 'a') + '@' + std::string(200000, 'b') + ".com", true},
  };
  for (const auto& [address, valid] : cases) {
    // The message is cut to 40 characters because of the very long address.
    EXPECT_EQ(KTRModule::ValidateEmailAdr(address), valid) << address.substr(0, 40);
  }
}

}  // namespace
}  // namespace core
