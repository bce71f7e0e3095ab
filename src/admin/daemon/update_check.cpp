// The update check: the service's version, and the archive's location when it is newer.
#include <chrono>
#include <string>

#include "admin/daemon/daemon_settings_views.h"
#include "admin/daemon/settings_rows.h"
#include "core/lumivanta_module.h"
#include "platform/http_client.h"

namespace admin {

namespace {

// The body of GET `path` from the service, "" when no answer came.
std::string Fetch(const UpdateService& service, const char* path, std::chrono::milliseconds limit) {
  platform::HttpRequest request;
  request.url = service.url + path;
  request.time_limit = limit;
  request.ca_file = service.ca_file;
  request.max_answer_size = 64 * 1024;
  const platform::HttpResponse answer = platform::HttpFetchUnlocked(request);
  return answer.ok ? answer.body : "";
}

}  // namespace

bool CheckForUpdates(const UpdateService& service, int major, int minor, int bug) {
  LumivantaModule::State& module = LumivantaModule::Module();
  module.UpdateVersion.clear();
  module.UpdateLocation.clear();
  if (service.url.empty()) return false;
  module.UpdateVersion =
      Fetch(service, "/LumivantaDaemon/mac/version.txt", std::chrono::seconds(3));
  if (!IsNewerVersion(module.UpdateVersion, major, minor, bug)) return false;
  module.UpdateLocation =
      Fetch(service, "/LumivantaDaemon/mac/location.txt", std::chrono::seconds(4));
  return IsArchiveLocation(module.UpdateLocation);
}

}  // namespace admin
