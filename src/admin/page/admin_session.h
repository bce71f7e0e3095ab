// The browser session of the administration interface: its page and the per-session state the
// page, the navigation menu and the views share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/page/admin_services.h"
#include "ui/session.h"

namespace ui {
class WebFile;
}

namespace admin {

class LumivantaAdminPage;
class MainMenuItem;

class AdminSession : public ui::Session {
 public:
  explicit AdminSession(std::shared_ptr<const AdminServices> services);

  // The session's administration page, made at its first use.
  admin::LumivantaAdminPage& LumivantaAdminPage();
  const AdminServices& Services() const { return *services_; }

  // The rows of the navigation menu, from the top.
  std::vector<std::shared_ptr<MainMenuItem>> MyMenuItems;
  // The selected menu row: its item type (0: none) and its ID.
  std::int64_t SelectedMenuItemType = 0;
  std::string SelectedMenuItemID;
  // Which sections of the navigation menu are open.
  bool ExpandedUnits = false;
  bool ExpandedSettings = false;
  bool ExpandedSchedules = false;
  bool ExpandedCams = false;
  // The popup guard of the views.
  std::int64_t MouseIsDown = 0;

  // The views of the content pane: four lists of rows in display order, and one reference for
  // each single view. ClearList closes and forgets them all.
  using View = std::shared_ptr<ui::Container>;
  std::vector<View> MyLightSettingListItems;
  std::vector<View> MyLightSettingUnits;
  std::vector<View> MyScenarioListItems;
  std::vector<View> MyHueBulbControls;
  View MyListTitle;
  View MyLightUnit;
  View MySchedule;
  View MyScheduleSettings;
  View MyScenarioManager;
  View MyAlarmConfig;
  View MyIPCam;
  View MyMDSettings;
  View MyRecordings;
  View MyHueBridge;

  // The recording last chosen for download.
  std::shared_ptr<ui::WebFile> MyWebFile;

 protected:
  std::shared_ptr<ui::Page> DefaultPage() override;
  // The short idle limit until the page is shown, and the notice a browser shows once its
  // session has ended.
  void Open() override;
  // The open views are closed as the content pane's clearing closes them, so that they save.
  void Ending() override;

 private:
  std::shared_ptr<const AdminServices> services_;
};

// The admin session of the event being handled. Throws std::logic_error outside one.
AdminSession& Session();

}  // namespace admin
