// Backup downloads and the restore of the stored files for the next start.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/daemon/daemon_settings_fixture.h"
#include "core/alarm_store.h"
#include "core/lights_store.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kRestoreMessage =
    "Please Restart Lumivanta Daemon to activate the restored settings";
constexpr const char* kNothingMessage =
    "Suitable Lumivanta_lights.xml or Lumivanta_alarm.xml or LumivantaDaemon_prefs.xml files "
    "were not found";

// Add goes through the browser's event, so the uploader judges the name and the size the browser
// claims. Restore skips that and calls UploadComplete directly, so nothing needs to be listed
// first.
class StoreBackupTest : public DaemonSettingsTest {
 protected:
  // The browser adds a file to the uploader's list.
  nlohmann::json Add(admin::MDSettings& panel, const std::string& name, std::int64_t size = 10) {
    // The counter gives each added file its own key: k1, then k2. The size is only a number in the
    // event, so tests can claim 10 MB without holding any content.
    return browser.Event(
        panel.FileUploader1, "file",
        {{"fkey", "k" + std::to_string(++files_)}, {"text", name}, {"size", size}});
  }
  // The upload arrives with these files.
  Strings Restore(admin::MDSettings& panel, const std::vector<ui::UploadedFile>& files) {
    // The boxes are read from the session's pending changes within the same InSession call, since
    // no browser event is there to carry them back.
    return InSession([&] {
      panel.FileUploader1.UploadComplete(files);
      return MessageBoxes(CurrentSession().TakeChanges());
    });
  }
  fs::path Stored(const char* name) { return KTRModule::prefsFolder() / name; }
  // Counts refused files too, so the key of the next Add is always "k" followed by files_ + 1.
  int files_ = 0;
};

TEST_F(StoreBackupTest, TheBackupButtonsOpenTheStoreDownloadsInTheSameWindow) {
  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(Urls(browser.Click(panel.Button8)), Strings{"/dlxml?doc=prefs"});
  EXPECT_EQ(Urls(browser.Click(panel.Button7)), Strings{"/dlxml?doc=alarm"});
  EXPECT_EQ(Urls(browser.Click(panel.Button2)), Strings{"/dlxml?doc=lights"});
}

TEST_F(StoreBackupTest, OnlyTheStoreFileNamesAreListedAndTheyEnableUpload) {
  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(MessageBoxes(Add(panel, "notes.txt")),
            Strings{"Only valid Lumivanta_lights.xml, Lumivanta_alarm.xml and "
                    "LumivantaDaemon_prefs.xml files are allowed."});
  EXPECT_EQ(panel.FileUploader1.FileCount(), 0);
  EXPECT_FALSE(panel.Button3.Enabled());
  // The name differs from the stored one only in case, so this shows that names are matched
  // without regard to it.
  EXPECT_TRUE(MessageBoxes(Add(panel, "LUMIVANTA_ALARM.XML")).empty());
  EXPECT_EQ(panel.FileUploader1.FileCount(), 1);
  EXPECT_TRUE(panel.Button3.Enabled());
}

TEST_F(StoreBackupTest, AFileOverTenMegabytesIsNotTakenAndTheMessageSaysSo) {
  admin::MDSettings& panel = OpenPanel();
  // 10 * 1024 * 1024 is 10485760 bytes. A claimed 10485761 is refused and leaves Upload disabled,
  // while 10485760 itself is taken: the limit is inclusive.
  constexpr std::int64_t kCap = 10 * 1024 * 1024;
  EXPECT_EQ(MessageBoxes(Add(panel, "Lumivanta_alarm.xml", kCap + 1)),
            Strings{"The file is larger than 10 MB and was not taken."});
  EXPECT_EQ(panel.FileUploader1.FileCount(), 0);
  EXPECT_FALSE(panel.Button3.Enabled());
  EXPECT_TRUE(MessageBoxes(Add(panel, "Lumivanta_alarm.xml", kCap)).empty());
  EXPECT_EQ(panel.FileUploader1.FileCount(), 1);
}

// The cap holds where the file arrives as well as where it is chosen: a store of exactly 10 MB
// is restored, one that has grown a byte past it since it was chosen is not.
TEST_F(StoreBackupTest, AnUploadOfExactlyTenMegabytesIsRestoredAndOneByteMoreIsNot) {
  admin::MDSettings& panel = OpenPanel();
  constexpr std::size_t kCap = 10 * 1024 * 1024;
  const std::string head = "<LumivantaAlarm><cams/><emails smtp=\"restored\"/>";
  const std::string tail = "</LumivantaAlarm>";
  // Spaces between the last element and the closing tag bring the text to the cap and leave it
  // well-formed: 48 bytes of head and 17 of tail need 10485695 spaces.
  const std::string exact = head + std::string(kCap - head.size() - tail.size(), ' ') + tail;
  // One more space after the head makes 10485761 bytes of equally well-formed XML, so only the
  // size can be the ground for refusing it.
  const std::string over = head + ' ' + exact.substr(head.size());
  ASSERT_EQ(exact.size(), kCap);
  const struct {
    // A reference, not a copy: the loop compares addresses to tell which of the two texts it is
    // handling.
    const std::string& store;
    Strings boxes;
  } kUploads[] = {
      {over, {"The file is larger than 10 MB and was not taken.", kNothingMessage}},
      {exact, {kRestoreMessage}},
  };
  for (const auto& upload : kUploads) {
    SCOPED_TRACE(upload.store.size());
    // Worked out before Add raises the counter, because the upload has to name the key under which
    // Add lists the file.
    const std::string key = "k" + std::to_string(files_ + 1);
    // Both rounds claim exactly the cap, so the choice is accepted and the refusal can only come
    // from the content that arrives.
    EXPECT_TRUE(MessageBoxes(Add(panel, "Lumivanta_alarm.xml", kCap)).empty());
    EXPECT_EQ(MessageBoxes(browser.Upload(panel.FileUploader1,
                                          {{key, "Lumivanta_alarm.xml", upload.store}})),
              upload.boxes);
    const fs::path stored = Stored("Lumivanta_alarm.xml");
    EXPECT_EQ(fs::exists(stored), &upload.store == &exact);
    if (fs::exists(stored)) {
      // A plain comparison reports just true or false; EXPECT_EQ would print two texts of 10 MB
      // when they differ.
      EXPECT_TRUE(ReadFile(stored) == upload.store);
    }
  }
}

TEST_F(StoreBackupTest, ARestoredStoreIsWrittenForTheNextStartAndNoSaveOverwritesIt) {
  admin::MDSettings& panel = OpenPanel();
  const std::string alarm = "<LumivantaAlarm><cams/><emails smtp=\"restored\"/></LumivantaAlarm>";
  const std::string prefs = "<LumivantaDaemon><dpw>restored</dpw></LumivantaDaemon>";
  // One upload shows how each file is handled by itself: the first has a store's name but bad
  // content and gets a box, the second has the same name and is still written, other.xml is passed
  // over without a box, and a single restart message closes the list.
  EXPECT_EQ(Restore(panel, {{"lumivanta_ALARM.xml", 0, "first"},
                            {"Lumivanta_alarm.xml", 0, alarm},
                            {"other.xml", 0, "skipped"},
                            {"LumivantaDaemon_prefs.xml", 0, prefs}}),
            (Strings{"The uploaded file is not a valid Lumivanta_alarm.xml and was not restored.",
                     kRestoreMessage}));
  EXPECT_EQ(ReadFile(Stored("Lumivanta_alarm.xml")), alarm);
  EXPECT_EQ(ReadFile(Stored("LumivantaDaemon_prefs.xml")), prefs);
  EXPECT_FALSE(fs::exists(Stored("Lumivanta_lights.xml")));

  // Edits of this run stay in memory: the restored files are what the next start loads.
  browser.Type(panel.SMTPServerfld, "edited");
  browser.Type(panel.dpw, "edited");
  browser.Type(panel.dpw1, "edited");
  browser.Click(panel.Button1);
  // The panel is closed before the files are read, so a write made on closing would show up below
  // as well.
  ClosePanel();
  // Called directly as well, since the refusal must hold for a save that does not start in the
  // panel.
  EXPECT_FALSE(InSession([this] { return LumivantaModule::SaveAlarmXML(module); }));
  EXPECT_EQ(ReadFile(Stored("Lumivanta_alarm.xml")), alarm);
  EXPECT_EQ(ReadFile(Stored("LumivantaDaemon_prefs.xml")), prefs);
  // The edits did reach the settings in memory, so the unchanged files are not merely the result
  // of edits that got lost.
  EXPECT_EQ(Pref("dpw"), "edited");
  EXPECT_NE(module.AlarmXML.ToString().find("edited"), std::string::npos);
}

TEST_F(StoreBackupTest, NoSuitableFileAndAWriteErrorAreReported) {
  admin::MDSettings& panel = OpenPanel();
  // The content has a store's root element, but the name is none of the three, and the name
  // decides.
  EXPECT_EQ(Restore(panel, {{"x.xml", 0, "<LumivantaLight/>"}}), Strings{kNothingMessage});

  // The lights file cannot be replaced: the files before it stay written, those after are not.
  fs::create_directories(Stored("Lumivanta_lights.xml") / "in-the-way");
  // The failure ends the whole restore: its box is the only one, with no restart message even
  // though the alarm file was already written.
  EXPECT_EQ(Restore(panel, {{"Lumivanta_alarm.xml", 0, "<LumivantaAlarm/>"},
                            {"Lumivanta_lights.xml", 0, "<LumivantaLight/>"},
                            {"LumivantaDaemon_prefs.xml", 0, "<LumivantaDaemon/>"}}),
            Strings{"IOException, bailing out!"});
  EXPECT_EQ(ReadFile(Stored("Lumivanta_alarm.xml")), "<LumivantaAlarm/>");
  EXPECT_NE(ReadFile(Stored("LumivantaDaemon_prefs.xml")), "<LumivantaDaemon/>");
}

}  // namespace
}  // namespace admintest
