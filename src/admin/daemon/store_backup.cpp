// Backup of the three stores (downloads of the documents in memory) and their restore for the
// next start.
#include <system_error>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/settings_rows.h"
#include "admin/page/admin_session.h"

namespace admin {

void MDSettings::Button2_Action() {
  Session().GoToURL("/dlxml?doc=lights");
}

void MDSettings::Button7_Action() {
  Session().GoToURL("/dlxml?doc=alarm");
}

void MDSettings::Button8_Action() {
  Session().GoToURL("/dlxml?doc=prefs");
}

void MDSettings::FileUploader1_FileAdded(const std::string& name) {
  if (StoredFileNamed(name)) {
    Button3.SetEnabled(true);
    return;
  }
  FileUploader1.RemoveRow(FileUploader1.FileCount() - 1);
  ui::MsgBox(
      "Only valid Lumivanta_lights.xml, Lumivanta_alarm.xml and LumivantaDaemon_prefs.xml files "
      "are allowed.");
}

// The uploader takes no file over its cap; without a word the file would just not appear.
void MDSettings::FileUploader1_FileTooLarge() {
  ui::MsgBox("The file is larger than 10 MB and was not taken.");
}

void MDSettings::Button3_Action() {
  FileUploader1.Upload();
}

void MDSettings::FileUploader1_UploadComplete(const std::vector<ui::UploadedFile>& files) {
  bool restored = false;
  for (const ui::UploadedFile& file : files) {
    const auto which = StoredFileNamed(file.Name);
    if (!which) continue;
    // A file that is not a store of its kind would keep the daemon from its next start.
    if (!HoldsStore(*which, file.Data)) {
      ui::MsgBox(std::string("The uploaded file is not a valid ") + FileName(*which) +
                 " and was not restored.");
      continue;
    }
    try {
      RestoreStoredFile(*which, file.Data);
    } catch (const std::system_error&) {
      ui::MsgBox("IOException, bailing out!");
      return;
    }
    restored = true;
  }
  ui::MsgBox(restored ? "Please Restart Lumivanta Daemon to activate the restored settings"
                      : "Suitable Lumivanta_lights.xml or Lumivanta_alarm.xml or "
                        "LumivantaDaemon_prefs.xml files were not found");
}

}  // namespace admin
