// The recordings list opened from its menu row in a real admin session over a recording folder
// of fixture files: listing, selection, download through the session's link, and deleting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin/cameras/camera_views.h"
#include "admin/cameras/recordings.h"
#include "admin/view_fixture.h"
#include "platform/files.h"
#include "ui/web_file.h"

namespace admintest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(SizeTextTest, DecimalMegabytesWithThreeDecimalsAndNoLeadingZero) {
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, ".000 MB"},      {499, ".000 MB"},     {500, ".001 MB"},      {500000, ".500 MB"},
      {999499, ".999 MB"}, {999500, "1.000 MB"}, {2500000, "2.500 MB"}, {1234567890, "1234.568 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(admin::SizeText(bytes), text) << bytes;
}

class RecordingsTest : public ViewTest {
 protected:
  RecordingsTest() {
    fs::create_directories(rec);
    Write("20240101120000-2.mp4", 2500000);
    Write("20240101120000-1.mp4", 500000);
    Write("20231231235959-1.jpg", 10);
    Write("20240101120000_notification.txt", 0);
    // What the alarm did not write is none of the view's business.
    fs::create_directories(rec / "sub folder");
    Write("sub folder/20240101120000-3.mp4", 1);
    Write("notes.txt", 3);
    Write("20240101120000-1.mp4.part", 3);
    Write("20240101120000-0.jpg", 3);
    std::ofstream(folder / "secret.txt") << "secret";
    // The name has the form of a recording, so only its being a link keeps it out of the list. Its
    // target lies outside the folder, where an access through the link would reach the secret.
    fs::create_symlink(folder / "secret.txt", rec / "20240101130000-1.mp4");
    // The store keeps the folder in shell notation.
    module.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm recloc=\"" + platform::ToShellPath(rec) + "\"><cams/></LumivantaAlarm>");
    admin::InstallCameraViews(services->Views);
  }

  // Fills the file with x, which a download test later compares byte for byte. A name with a
  // subfolder needs that folder to exist already, because opening the stream creates no
  // directories.
  void Write(const std::string& name, std::size_t size) {
    std::ofstream(rec / name, std::ios::binary) << std::string(size, 'x');
  }

  admin::Recordings& OpenView() {
    if (!CurrentSession().ExpandedCams) PressArrow(CurrentSession(), "Alarm Config");
    ClickRow(CurrentSession(), "• Recordings");
    admin::Recordings* view = CurrentSession().MyRecordings.Held().get();
    EXPECT_TRUE(view);
    return *view;
  }

  static Strings Names(const admin::Recordings& view) {
    Strings names;
    for (int row = 0; row < view.RecListBox.RowCount(); ++row)
      names.push_back(view.RecListBox.Cell(row, 0));
    return names;
  }

  int Row(const admin::Recordings& view, const std::string& name) {
    return view.RecListBox.FindRowText(name);
  }

  // Collects the values stored under one kind, not the whole commands. An answer without cmds
  // counts as an empty array, so a press that sent nothing gives an empty result instead of an
  // exception.
  static std::vector<nlohmann::json> Commands(const nlohmann::json& answer, const char* kind) {
    std::vector<nlohmann::json> found;
    for (const auto& command : answer.value("cmds", nlohmann::json::array()))
      if (command.contains(kind)) found.push_back(command[kind]);
    return found;
  }

  // The answer of the host to the browser fetching `url`.
  ui::HttpResponse Fetch(const std::string& url, bool with_cookie = true) {
    ui::HttpRequest r;
    r.path = url;
    if (with_cookie) r.cookies["lvsid"] = CurrentSession().Identifier();
    ui::HttpResponse answer;
    // A refused link is still a handled request: the refusal shows in the status, such as 404, not
    // in this return value.
    EXPECT_TRUE(host.Handle(r, answer));
    return answer;
  }

  // What the answer streams from its open file.
  static std::string Streamed(const ui::HttpResponse& answer) {
    std::string content;
    char buffer[65536];
    // Reads until the end or an error, so 500000 bytes take at least eight passes through the
    // 65536-byte buffer. An answer without an open file gives an empty string. Reading moves the
    // file position, so a second call on the same answer would find nothing more.
    for (ssize_t got; answer.file && (got = ::read(answer.file->Get(), buffer, sizeof buffer)) > 0;)
      content.append(buffer, static_cast<std::size_t>(got));
    return content;
  }

  // Every entry of the folder that the view must leave alone.
  void ExpectOthersKept() {
    for (const char* name : {"sub folder/20240101120000-3.mp4", "notes.txt",
                             "20240101120000-1.mp4.part", "20240101120000-0.jpg"})
      EXPECT_TRUE(fs::exists(rec / name)) << name;
    // exists() would follow the link and report on its target, so the link itself is tested here
    // and the target's content next.
    EXPECT_TRUE(fs::is_symlink(rec / "20240101130000-1.mp4"));
    EXPECT_EQ(platform::ReadFile(folder / "secret.txt"), "secret");
  }

  // Initialized from the base class's folder before the constructor body writes into it. The space
  // in the name puts the conversion to and from shell notation to the test.
  fs::path rec = folder / "my recordings";
};

// The dash sorts before the underscore, which puts the two numbered recordings ahead of the
// notification of the same second.
TEST_F(RecordingsTest, TheAlarmsOwnFilesAreListedInOrderOfNameWithTheirSizes) {
  admin::Recordings& view = OpenView();
  EXPECT_EQ(Names(view), (Strings{"20231231235959-1.jpg", "20240101120000-1.mp4",
                                  "20240101120000-2.mp4", "20240101120000_notification.txt"}));
  EXPECT_EQ(view.RecListBox.Cell(1, 1), ".500 MB");
  EXPECT_EQ(view.RecListBox.Cell(2, 1), "2.500 MB");
  EXPECT_EQ(view.RecListBox.Cell(3, 1), ".000 MB");
  // These two buttons act on the selected row and nothing is selected yet; the third works on the
  // whole list and needs no selection.
  EXPECT_FALSE(view.DeleteRecordingBtn.Enabled());
  EXPECT_FALSE(view.DownloadRecordingBtn.Enabled());
  EXPECT_TRUE(view.DeleteRecordingBtn1.Enabled());
}

TEST_F(RecordingsTest, NoFolderGivesAnEmptyList) {
  // An empty path, a folder that does not exist and a path to a regular file must all end in an
  // empty list.
  for (const std::string& recloc : {std::string(), platform::ToShellPath(folder / "missing"),
                                    platform::ToShellPath(rec / "20240101120000-1.mp4")}) {
    SCOPED_TRACE(recloc);
    InSession([&] { module.AlarmXML.Root().SetAttribute("recloc", recloc); });
    admin::Recordings& view = OpenView();
    EXPECT_EQ(view.RecListBox.RowCount(), 0);
    browser.Click(view.DeleteRecordingBtn1);
    EXPECT_FALSE(view.DeleteAllDialog1.Visible());
  }
  // The last case pointed the store at this very file, which must survive being taken for a
  // folder.
  EXPECT_TRUE(fs::exists(rec / "20240101120000-1.mp4"));
}

TEST_F(RecordingsTest, DeletingTheSelectedFileRelistsWithoutItAndDisablesTheButtons) {
  admin::Recordings& view = OpenView();
  browser.ClickCell(view.RecListBox, Row(view, "20240101120000-1.mp4"), 0);
  EXPECT_TRUE(view.DeleteRecordingBtn.Enabled());
  EXPECT_TRUE(view.DownloadRecordingBtn.Enabled());
  browser.Click(view.DeleteRecordingBtn);
  EXPECT_FALSE(fs::exists(rec / "20240101120000-1.mp4"));
  EXPECT_EQ(Row(view, "20240101120000-1.mp4"), -1);
  EXPECT_EQ(view.RecListBox.RowCount(), 3);
  EXPECT_FALSE(view.DeleteRecordingBtn.Enabled());
  EXPECT_FALSE(view.DownloadRecordingBtn.Enabled());

  // A file removed meanwhile: nothing to delete, the list is rebuilt.
  browser.ClickCell(view.RecListBox, Row(view, "20231231235959-1.jpg"), 0);
  fs::remove(rec / "20231231235959-1.jpg");
  browser.Click(view.DeleteRecordingBtn);
  EXPECT_EQ(Row(view, "20231231235959-1.jpg"), -1);
}

TEST_F(RecordingsTest, ARecordingSwappedForAFolderOrALinkAfterTheListingIsNotDeleted) {
  admin::Recordings& view = OpenView();
  fs::remove(rec / "20240101120000-2.mp4");
  // The new folder is empty, so a plain remove call would succeed on it; it survives only if the
  // kind of entry is looked at again when deleting.
  fs::create_directories(rec / "20240101120000-2.mp4");
  fs::remove(rec / "20231231235959-1.jpg");
  fs::create_symlink(folder / "secret.txt", rec / "20231231235959-1.jpg");
  browser.Click(view.DeleteRecordingBtn1);
  browser.Click(view.DeleteAllDialog1.DeleteBtn);
  // A refused entry must not stop the others: the recording that is still a regular file goes.
  EXPECT_FALSE(fs::exists(rec / "20240101120000-1.mp4"));
  EXPECT_TRUE(fs::is_directory(rec / "20240101120000-2.mp4"));
  EXPECT_TRUE(fs::is_symlink(rec / "20231231235959-1.jpg"));
  EXPECT_EQ(platform::ReadFile(folder / "secret.txt"), "secret");
}

TEST_F(RecordingsTest, DeleteAllAsksAndThenDeletesExactlyTheListedFiles) {
  admin::Recordings& view = OpenView();
  browser.Click(view.DeleteRecordingBtn1);
  EXPECT_TRUE(view.DeleteAllDialog1.Visible());
  browser.Click(view.DeleteAllDialog1.CancelBtn);
  EXPECT_FALSE(view.DeleteAllDialog1.Visible());
  EXPECT_EQ(view.RecListBox.RowCount(), 4);
  EXPECT_TRUE(fs::exists(rec / "20240101120000-2.mp4"));

  Write("20240102000000-1.mp4", 5);  // appears after the listing
  browser.Click(view.DeleteRecordingBtn1);
  browser.Click(view.DeleteAllDialog1.DeleteBtn);
  EXPECT_FALSE(view.DeleteAllDialog1.Visible());
  // Deleting works from the names listed before the question was asked, so the late file is
  // spared, and the relisting afterwards then picks it up.
  EXPECT_EQ(Names(view), (Strings{"20240102000000-1.mp4"}));
  ExpectOthersKept();
}

TEST_F(RecordingsTest, ADownloadIsOfferedUnderASessionLinkWithItsTypeAndReplacesTheLastOne) {
  admin::Recordings& view = OpenView();
  browser.ClickCell(view.RecListBox, Row(view, "20240101120000-1.mp4"), 0);
  const auto urls = Commands(browser.Click(view.DownloadRecordingBtn), "url");
  ASSERT_EQ(urls.size(), 1u);
  const ui::HttpResponse file = Fetch(urls[0]);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type, "video/mp4");
  EXPECT_EQ(Streamed(file).size(), 500000u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the header begins with this text.
  EXPECT_EQ(file.GetHeader("Content-Disposition").rfind("attachment;", 0), 0u);

  browser.ClickCell(view.RecListBox, Row(view, "20240101120000_notification.txt"), 0);
  const auto second = Commands(browser.Click(view.DownloadRecordingBtn), "url");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(CurrentSession().MyWebFile->Path, rec / "20240101120000_notification.txt");
  EXPECT_EQ(CurrentSession().MyWebFile->MIMEType, "");
  // The link is bound to its session and to the file object it names.
  EXPECT_EQ(Fetch(urls[0]).status, 404);
  // A request without the cookie is refused and does not use the link up, so the session's own
  // fetch after it still succeeds.
  EXPECT_EQ(Fetch(second[0], false).status, 404);
  EXPECT_EQ(Fetch(second[0], true).status, 200);
  EXPECT_EQ(Fetch(second[0], true).status, 404);  // one fetch per press
}

TEST_F(RecordingsTest, ARecordingSwappedForALinkIsNotDownloaded) {
  admin::Recordings& view = OpenView();
  // Swapped before the press: refused.
  browser.ClickCell(view.RecListBox, Row(view, "20240101120000-2.mp4"), 0);
  fs::remove(rec / "20240101120000-2.mp4");
  fs::create_symlink(folder / "secret.txt", rec / "20240101120000-2.mp4");
  const auto refused = browser.Click(view.DownloadRecordingBtn);
  EXPECT_TRUE(Commands(refused, "url").empty());
  EXPECT_EQ(MessageBoxes(refused), Strings{"This recording cannot be downloaded."});

  // Swapped after the press: the recording opened at the press is what the link sends.
  browser.ClickCell(view.RecListBox, Row(view, "20240101120000-1.mp4"), 0);
  const auto urls = Commands(browser.Click(view.DownloadRecordingBtn), "url");
  ASSERT_EQ(urls.size(), 1u);
  // Removing the name leaves the data readable through a descriptor that is already open, so the
  // link can still send it.
  fs::remove(rec / "20240101120000-1.mp4");
  fs::create_symlink(folder / "secret.txt", rec / "20240101120000-1.mp4");
  EXPECT_EQ(Streamed(Fetch(urls[0])), std::string(500000, 'x'));
}

}  // namespace
}  // namespace admintest
