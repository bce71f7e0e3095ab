// The list of the alarm's recording folder: the alarm's own files there (recordings, pictures,
// notification replies) in ascending order of name with their sizes, downloaded through a link of
// the session or deleted; deleting every listed file asks first. Other entries of the folder are
// neither listed, sent nor deleted.
#pragma once

#include <cstdint>
#include <string>

#include "admin/page/admin_views.h"

namespace admin {

// A length in bytes as decimal megabytes with three decimals and no leading zero: ".500 MB".
std::string SizeText(std::uintmax_t bytes);

// Asks before every listed file is deleted.
class DeleteAllDialog : public ui::Dialog {
 public:
  explicit DeleteAllDialog(ui::Container* parent);

  ui::Label Label1{this};
  ui::Button CancelBtn{this};
  ui::Button DeleteBtn{this};
};

class Recordings : public ui::Container {
 public:
  Recordings();

  // Rebuilds the list from the recording folder.
  void ListRecordings();

  ui::ListBox RecListBox{this};
  ui::Button DeleteRecordingBtn{this};
  ui::Button DownloadRecordingBtn{this};
  ui::Button DeleteRecordingBtn1{this};
  DeleteAllDialog DeleteAllDialog1{this};

 private:
  void Event_Open();
  void RecListBox_SelectionChanged();
  void DeleteRecordingBtn_Action();
  void DownloadRecordingBtn_Action();
  void DeleteRecordingBtn1_Action();
  void DeleteAllDialog1_DeleteBtn_Action();
};

}  // namespace admin
