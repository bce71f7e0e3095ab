// The browser session of the administration interface: its page and the per-session state the
// page, the navigation menu and the views share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/page/admin_services.h"
#include "admin/page/view_slots.h"
#include "ui/session.h"

namespace ui {
class WebFile;
}

namespace admin {

class LumivantaAdminPage;
class MainMenuItem;

// The views the session refers to; each is defined by its own subsystem, in namespace admin.
class LightSettingListItem;
class ListTitle;
class LightSettingUnit;
class LightUnit;
class Schedule;
class ScheduleSettings;
class ScenarioListItem;
class ScenarioManager;
class AlarmConfig;
class IPCam;
class Recordings;
class hueBulbControl;
class HueBridge;
class MDSettings;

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
  // each single view. ClearList closes and forgets them all (MyViews.CloseAll()).
  ViewSlots MyViews;
  ViewList<LightSettingListItem> MyLightSettingListItems{MyViews};
  ViewList<LightSettingUnit> MyLightSettingUnits{MyViews};
  ViewList<ScenarioListItem> MyScenarioListItems{MyViews};
  ViewList<hueBulbControl> MyHueBulbControls{MyViews};
  ViewSlot<ListTitle> MyListTitle{MyViews};
  ViewSlot<LightUnit> MyLightUnit{MyViews};
  ViewSlot<Schedule> MySchedule{MyViews};
  ViewSlot<ScheduleSettings> MyScheduleSettings{MyViews};
  ViewSlot<ScenarioManager> MyScenarioManager{MyViews};
  ViewSlot<AlarmConfig> MyAlarmConfig{MyViews};
  ViewSlot<IPCam> MyIPCam{MyViews};
  ViewSlot<MDSettings> MyMDSettings{MyViews};
  ViewSlot<Recordings> MyRecordings{MyViews};
  ViewSlot<HueBridge> MyHueBridge{MyViews};

  // The recording last chosen for download.
  std::shared_ptr<ui::WebFile> MyWebFile;

  // A unit has been given lights to store and needs `length` to take them before anything else
  // of this session reaches a unit: the event's answer is held that long (the session's next
  // events wait for it), then `then` runs (even when the session has ended meanwhile), then the
  // steps AfterUnitsSettled queued, as parts of the held event while the session lasts. A settle
  // started while one runs makes it last `length` from now; once the session is ending, `then`
  // runs at once (nothing of the session follows), as does what a running settle still owes.
  // Needs the daemon loop.
  void SettleUnits(std::chrono::milliseconds length, std::function<void()> then);
  // Runs `step` now, or after the settle that runs.
  void AfterUnitsSettled(std::function<void()> step);

 protected:
  std::shared_ptr<ui::Page> DefaultPage() override;
  // The short idle limit until the page is shown, and the notice a browser shows once its
  // session has ended.
  void Open() override;
  // The open views are closed as the content pane's clearing closes them, so that they save.
  void Ending() override;

 private:
  struct UnitSettle;
  static void RunThens(UnitSettle& settle);
  static void EndSettle(const std::shared_ptr<UnitSettle>& settle);

  std::shared_ptr<const AdminServices> services_;
  std::shared_ptr<UnitSettle> settle_;  // while a settle runs
  bool ending_session_ = false;
};

// The admin session of the event being handled. Throws std::logic_error outside one.
AdminSession& Session();

}  // namespace admin
