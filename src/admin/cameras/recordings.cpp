/*
 * Shows the alarm's files of the recording folder and lets the user download or delete them.
 * ListRecordings reads the folder named by the alarm store's recloc attribute and keeps each
 * file's full path as the tag of its row; the buttons work on these tags, not on the displayed
 * text. The folder can change after it was listed, so a file is checked again before it is deleted
 * or served. Both ways of deleting end by rebuilding the list.
 */
#include "admin/cameras/recordings.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "alarm/alarm_files.h"
#include "core/lumivanta_module.h"
#include "core/xml_helper.h"
#include "mobile/static_files.h"
#include "platform/files.h"
#include "ui/web_file.h"

namespace admin {

namespace fs = std::filesystem;

namespace {

// The folder may hold anything; only the alarm's own files, as regular files (not links), are
// the view's to list, send and delete.
bool IsRecording(const fs::directory_entry& entry) {
  // symlink_status looks at the entry itself, so a link to a regular file is reported as a link
  // and refused. If the status cannot be read, the entry does not count as a regular file either.
  std::error_code ec;
  return LumivantaModule::IsAlarmFileName(entry.path().filename().native()) &&
         fs::is_regular_file(entry.symlink_status(ec));
}

// Unlinks the file of a row if it still is a recording; unlink never takes a folder.
void DeleteRecording(const std::string& path) {
  std::error_code ec;
  if (IsRecording(fs::directory_entry(path, ec))) ::unlink(path.c_str());
}

}  // namespace

// Divides by 1000 twice, so 1234567 bytes give "1.235 MB" and 500000 give "0.500", shortened to
// ".500 MB". Only a leading "0." loses its zero, so "10.000 MB" stays whole. The largest 64-bit
// length needs 18 characters, well within the buffer.
std::string SizeText(std::uintmax_t bytes) {
  char buffer[64];
  const double megabytes = static_cast<double>(bytes) / 1000 / 1000;
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, megabytes, std::chars_format::fixed, 3);
  std::string text(buffer, written.ptr);
  if (text.starts_with("0.")) text.erase(0, 1);
  return text + " MB";
}

// Only Cancel is handled here. The action of DeleteBtn is connected by Recordings, which owns the
// list to be deleted.
DeleteAllDialog::DeleteAllDialog(ui::Container* parent) : ui::Dialog(parent) {
  using enum ui::Lock;
  SetDesignSize(360, 100);
  SetStyle(styles::Bkgnd::New());
  Lay(Label1, {20, 20, 320, 34}, Left | Top, styles::MenuTxt::New(),
      "Delete every listed recording?");
  Lay(CancelBtn, {108, 66, 110, 22}, Left | Top, styles::BtnsFlds::New(), "Cancel");
  Lay(DeleteBtn, {230, 66, 110, 22}, Left | Top, styles::BtnsFlds::New(), "Delete All");
  CancelBtn.SetCancel(true);
  CancelBtn.Action = [this] { Hide(); };
}

Recordings::Recordings() {
  using enum ui::Lock;
  using styles::BtnsFlds;
  SetDesignSize(632, 377);
  SetStyle(styles::Bkgnd::New());

  Lay(RecListBox, {20, 19, 592, 304}, Left | Top | Right | Bottom);
  Lay(DeleteRecordingBtn, {268, 335, 165, 22}, Right | Bottom, BtnsFlds::New(), "Delete Recording");
  Lay(DownloadRecordingBtn, {445, 335, 165, 22}, Right | Bottom, BtnsFlds::New(),
      "Download Recording");
  Lay(DeleteRecordingBtn1, {18, 335, 165, 22}, Left | Bottom, BtnsFlds::New(),
      "Delete All Recordings");
  RecListBox.SetColumnCount(2);
  RecListBox.SetHasHeading(true);
  RecListBox.SetHeading(0, "Filename");
  RecListBox.SetHeading(1, "Size");
  RecListBox.SetColumnWidths("*");
  RecListBox.SetMinimumRowHeight(22);
  RecListBox.SetAlternateRows(true);
  // Both buttons need a selected row; RecListBox_SelectionChanged switches them with the
  // selection.
  DeleteRecordingBtn.SetEnabled(false);
  DownloadRecordingBtn.SetEnabled(false);

  RecListBox.SelectionChanged.Connect(this, &Recordings::RecListBox_SelectionChanged);
  DeleteRecordingBtn.Action.Connect(this, &Recordings::DeleteRecordingBtn_Action);
  DownloadRecordingBtn.Action.Connect(this, &Recordings::DownloadRecordingBtn_Action);
  DeleteRecordingBtn1.Action.Connect(this, &Recordings::DeleteRecordingBtn1_Action);
  DeleteAllDialog1.DeleteBtn.Action.Connect(this, &Recordings::DeleteAllDialog1_DeleteBtn_Action);
  Open.Connect(this, &Recordings::Event_Open);
  RunOpenPass();
}

void Recordings::Event_Open() {
  ListRecordings();
}

void Recordings::ListRecordings() {
  // Cleared before anything can return early, so a store without a root, an unset folder or a
  // folder that cannot be opened shows an empty list and not the old rows.
  RecListBox.DeleteAllRows();
  const xml::Node root =
      XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, "LumivantaAlarm");
  if (!root) return;
  const std::string recloc = root.Attribute("recloc");
  if (recloc.empty()) return;
  std::error_code ec;
  fs::directory_iterator folder(platform::FromShellPath(recloc), ec);
  if (ec) return;
  struct Entry {
    std::string name;
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> entries;
  for (const fs::directory_entry& entry : folder) {
    if (!IsRecording(entry)) continue;
    std::uintmax_t size = entry.file_size(ec);
    // A file whose size cannot be read is still listed, as ".000 MB", and can still be deleted.
    if (ec) size = 0;
    entries.push_back({entry.path().filename().string(), entry.path(), size});
  }
  // The directory iterator promises no order. The names are compared byte by byte, so capital
  // letters sort before small ones.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& entry : entries) {
    RecListBox.AddRow({entry.name, SizeText(entry.size)});
    // The row just added is the last one, hence the count minus one.
    RecListBox.SetRowTag(RecListBox.RowCount() - 1, entry.path.string());
  }
}

void Recordings::RecListBox_SelectionChanged() {
  const bool selected = RecListBox.ListIndex() >= 0;
  DownloadRecordingBtn.SetEnabled(selected);
  DeleteRecordingBtn.SetEnabled(selected);
}

void Recordings::DeleteRecordingBtn_Action() {
  const int row = RecListBox.ListIndex();
  if (row < 0) return;
  DeleteRecording(RecListBox.RowTag(row));
  // Rebuilt whether or not the file was removed, so the list shows what the folder holds now.
  ListRecordings();
}

// With no rows there is nothing to confirm, so the folder is read again instead, which may bring
// up files that have arrived since.
void Recordings::DeleteRecordingBtn1_Action() {
  if (RecListBox.RowCount() == 0) {
    ListRecordings();
    return;
  }
  DeleteAllDialog1.Show();
}

void Recordings::DeleteAllDialog1_DeleteBtn_Action() {
  DeleteAllDialog1.Hide();
  // Goes by the rows and not by the folder, so files that arrived after the listing are kept. The
  // list is rebuilt only after the loop, which keeps the row indexes valid meanwhile.
  for (int row = 0; row < RecListBox.RowCount(); ++row) DeleteRecording(RecListBox.RowTag(row));
  ListRecordings();
}

void Recordings::DownloadRecordingBtn_Action() {
  const int row = RecListBox.ListIndex();
  if (row < 0) return;
  const fs::path path = RecListBox.RowTag(row);
  // Opened now, without following a link: the link serves this file, whatever the name becomes.
  std::shared_ptr<ui::WebFile> file;
  // The name is tested again before opening; a name that fails leaves the pointer null and ends in
  // the same message as a failed open.
  if (LumivantaModule::IsAlarmFileName(path.filename().native())) file = ui::WebFile::Open(path);
  if (!file) {
    ui::MsgBox("This recording cannot be downloaded.");
    ListRecordings();
    return;
  }
  file->MIMEType = mobile::echoContentType(file->Filename);
  file->ForceDownload = true;
  AdminSession& session = Session();
  // The session shares ownership, so the file outlives this handler and is still there when the
  // browser requests its URL. The next download replaces it.
  session.MyWebFile = file;
  session.GoToURL(file->URL());
}

}  // namespace admin
