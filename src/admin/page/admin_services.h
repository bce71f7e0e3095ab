// What the administration page needs from the rest of the daemon beyond the module state, the
// unit protocol and the hue detection: the version, the update check and the views of the other
// subsystems, installed once by the application for its admin sessions. An unset hook does
// nothing: a view that is not installed leaves the content pane empty, and an unset update check
// reports no update.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Container;
}

namespace admin {

class LumivantaAdminPage;

struct AdminServices {
  // The application's version numbers: major, minor, release.
  int MajorVersion = 2;
  int MinorVersion = 2;
  int BugVersion = 2;

  // The update check; true when an update is offered.
  std::function<bool()> CheckForUpdates;

  // Containers shown in the content pane, each made with no arguments.
  using ViewFactory = std::function<std::shared_ptr<ui::Container>()>;
  ViewFactory MakeScheduleSettings;
  ViewFactory MakeAlarmConfig;
  ViewFactory MakeIPCam;
  ViewFactory MakeRecordings;
  ViewFactory MakeMDSettings;

  // The views the page's show and list operations build, after the page has done its own steps
  // (clearing the pane where the operation clears it).
  using PageView = std::function<void(LumivantaAdminPage&)>;
  using PageViewOf = std::function<void(LumivantaAdminPage&, const std::string&)>;
  PageView ListLightSettings;        // all light settings
  PageViewOf ListZoneLightSettings;  // zone id
  PageViewOf ShowLightSetting;       // setting id
  PageViewOf ShowLightUnit;          // unit mac
  PageViewOf ShowSchedule;           // day class "0" to "9"
  PageView ListLightScenarios;
  PageViewOf ShowScenario;  // scenario id, "" for a new one
};

}  // namespace admin
