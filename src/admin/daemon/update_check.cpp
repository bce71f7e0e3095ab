// The update check: the service's version, and the archive's location when it is newer.
#include <chrono>
#include <string>
#include <utility>

#include "admin/daemon/daemon_settings_views.h"
#include "admin/daemon/settings_rows.h"
#include "admin/page/held_wait.h"
#include "core/lumivanta_module.h"
#include "platform/http_client.h"

namespace admin {

namespace {

// GET `path` from the service; `done` gets the body, "" when no answer came.
void Fetch(platform::EventLoop& loop, const UpdateService& service, const char* path,
           std::chrono::milliseconds limit, std::function<void(std::string)> done) {
  // Every request carries its own time limit and a cap of 64 * 1024 = 65536 bytes on the answer,
  // so neither a slow nor an oversized reply can hold up the check for long.
  platform::HttpRequest request;
  request.url = service.url + path;
  request.time_limit = limit;
  request.ca_file = service.ca_file;
  request.max_answer_size = 64 * 1024;
  platform::HttpFetchAsync(loop, std::move(request),
                           [done = std::move(done)](platform::HttpResponse answer) {
                             done(answer.ok ? std::move(answer.body) : "");
                           });
}

}  // namespace

// Chains two requests, and each path through them ends in one call of `done`. The stored version
// and location are cleared first, so a check that stops early leaves no result of a previous one.
void CheckForUpdates(const UpdateService& service, int major, int minor, int bug,
                     UpdateCheckDone done) {
  LumivantaModule::State& module = LumivantaModule::Module();
  module.UpdateVersion.clear();
  module.UpdateLocation.clear();
  // With no service address `done` runs before this function returns, and the daemon loop is never
  // asked for.
  if (service.url.empty()) return done(false);
  platform::EventLoop& loop = DaemonLoop();
  // The callback outlives this call, so it holds its own copy of `service`; it is mutable because
  // `done` is moved on into the second request.
  Fetch(loop, service, "/LumivantaDaemon/mac/version.txt", std::chrono::seconds(3),
        [&loop, service, major, minor, bug, done = std::move(done)](std::string version) mutable {
          LumivantaModule::State& module = LumivantaModule::Module();
          module.UpdateVersion = std::move(version);
          // Given 1.2.3, the text "1.2.4" goes on to the location request, while "1.2" or the
          // empty text of a failed fetch ends here with false.
          if (!IsNewerVersion(module.UpdateVersion, major, minor, bug)) return done(false);
          Fetch(loop, service, "/LumivantaDaemon/mac/location.txt", std::chrono::seconds(4),
                [done = std::move(done)](std::string location) {
                  LumivantaModule::State& module = LumivantaModule::Module();
                  module.UpdateLocation = std::move(location);
                  // The location stays stored even when it is refused, so only the flag passed to
                  // `done` says whether it may be offered.
                  done(IsArchiveLocation(module.UpdateLocation));
                });
        });
}

}  // namespace admin
