// What the administration page needs from the rest of the daemon beyond the module state, the
// unit protocol and the hue detection: the version, the update check and the views of the other
// subsystems, installed once by the daemon for its admin sessions. An unset update check reports
// no update; a view that is not installed leaves the content pane empty.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace admin {

class LumivantaAdminPage;

// The end of an update check: whether an update can be offered.
using UpdateCheckDone = std::function<void(bool offered)>;

// What the page and its menu open in the content pane: the page's show and list operations, and
// the views a menu row or the settings icon makes.
enum class PageView {
  ListLightSettings,      // all light settings
  ListZoneLightSettings,  // argument: zone id
  ShowLightSetting,       // argument: setting id
  ShowLightUnit,          // argument: unit mac
  ShowSchedule,           // argument: day class "0" to "9"
  ListLightScenarios,
  ShowScenario,  // argument: scenario id, "" for a new one
  ScheduleSettings,
  AlarmConfig,
  IPCam,
  Recordings,
  MDSettings,
  UpdateDialog,  // the content of the page's update dialog, once an update is found
};

// The views installed, by what opens them. A view subsystem offers one installer,
//   void InstallScheduleViews(admin::AdminViews& views);
// that the daemon's wiring calls once; see admin/page/admin_views.h for the helpers it uses.
class AdminViews {
 public:
  // Builds the view after the page has done its own steps (clearing the pane where the
  // operation clears it); `argument` is "" for the operations without one.
  using Build = std::function<void(LumivantaAdminPage& page, const std::string& argument)>;

  void Install(PageView what, Build build) { builds_[what] = std::move(build); }
  bool Installed(PageView what) const { return builds_.count(what) != 0; }
  // Runs the installed build; nothing when none is.
  void Open(PageView what, LumivantaAdminPage& page, const std::string& argument = "") const {
    auto it = builds_.find(what);
    if (it != builds_.end()) it->second(page, argument);
  }

 private:
  std::map<PageView, Build> builds_;
};

struct AdminServices {
  // The application's version numbers: major, minor, release.
  int MajorVersion = 2;
  int MinorVersion = 2;
  int BugVersion = 2;

  // The update check: starts it and calls the continuation with true when an update is offered
  // (on the daemon loop, under the module lock; or at once).
  std::function<void(UpdateCheckDone)> CheckForUpdates;

  // The web server's plain HTTP port.
  int Port = 80;
  // The web server's HTTPS port, and whether HTTPS is served there.
  int SSLPort = 443;
  bool ServesHttps = false;

  // A private CA that signs the mail server's certificate; empty: the system's CAs.
  std::string SmtpCaFile;

  AdminViews Views;

  // Told when a stored password (admin, alarm or user) has been given a new value, so that the
  // logins it granted end at once. Unset, they end at the next request that checks a login.
  std::function<void()> PasswordChanged;
  void PasswordStored() const {
    if (PasswordChanged) PasswordChanged();
  }
};

}  // namespace admin
