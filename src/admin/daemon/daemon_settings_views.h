// The daemon settings: the panel the page's settings icon opens, and the update check with the
// dialog the page shows when it finds a newer version.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "admin/page/admin_services.h"

namespace admin {

// Installs the daemon settings panel (PageView::MDSettings) and the update dialog's content
// (PageView::UpdateDialog).
void InstallDaemonSettingsViews(AdminViews& views);

struct UpdateService {
  std::string url;                // scheme, host and optional port; empty: no check is made
  std::filesystem::path ca_file;  // a private CA for the service's certificate; empty: the system's
};

// Asks the update service for its version and, when it is newer than major.minor.bug, for the
// archive's location; keeps both answers in the module (UpdateVersion, UpdateLocation). `done`
// runs on the daemon loop under the module lock with whether an update can be offered, at once
// when there is no service. No thread waits for the service. Throws std::logic_error when there
// is a service but the daemon has no loop.
void CheckForUpdates(const UpdateService& service, int major, int minor, int bug,
                     UpdateCheckDone done);

}  // namespace admin
