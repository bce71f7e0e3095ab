/*
 * Turns a command line into a running daemon: options are read first, then the stop signals are
 * blocked, the App is opened, and the admin interface and the request router are wired to one HTTP
 * server while the calling thread goes on to wait for a signal. A request goes from the server to
 * the router, whose hooks pass admin pages and ended logins on to the admin interface. The parts
 * are locals of one function that refer to each other, so the order of their declarations matters
 * as much as the order of calls. The event loop starts only after the wiring is done.
 */
#include "app/daemon.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "admin/alarm/alarm_views.h"
#include "admin/cameras/camera_views.h"
#include "admin/daemon/daemon_settings_views.h"
#include "admin/light_settings/light_settings.h"
#include "admin/light_units/light_units.h"
#include "admin/page/admin_entry.h"
#include "admin/scenarios/scenario_views.h"
#include "admin/schedules/schedule_views.h"
#include "alarm/alarm_engine.h"
#include "app/admin_logins.h"
#include "app/app.h"
#include "app/stored_cameras_first.h"
#include "app/stored_logins_first.h"
#include "core/default_files.h"
#include "core/lumivanta_module.h"
#include "hue/hue_discovery.h"
#include "hue/hue_lamp_state.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "mobile/unit_protocol_hooks.h"
#include "platform/daemonize.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/open_files.h"
#include "platform/idle_memory.h"
#include "platform/module_lock.h"
#include "platform/server_options.h"
#include "platform/settings.h"
#include "units/unit_protocol.h"

namespace app {
namespace {

// The port numbers are taken from a default ServerOptions, so the help follows a change of those
// defaults by itself.
std::string Usage() {
  const platform::ServerOptions defaults;
  std::string text =
      "Usage: lumivantad [--port=NUMBER] [--secureport=NUMBER] [--certificate=FILE]\n";
  text += "Starts the Lumivanta Daemon in the background; it runs until it gets SIGTERM.\n";
  text += "  --port=NUMBER        the HTTP port (default " + std::to_string(defaults.port) + ")\n";
  text += "  --secureport=NUMBER  the HTTPS port (default " + std::to_string(defaults.secure_port) +
          ")\n";
  text += "  --certificate=FILE   a PEM file holding the certificate and its private key\n";
  text += "                       (default none: HTTPS off)\n";
  text += "  -h, --help           print this and exit\n";
  text += "Option names ignore letter case. The daemon keeps its files in\n";
  text +=
      "~/.config/LumivantaDaemonPrefs ($XDG_CONFIG_HOME/LumivantaDaemonPrefs when it is set).\n";
  return text;
}

}  // namespace

// The status is 0 after help or a stop signal, 2 for a refused argument, the App's own status when
// opening it asked to quit, and 255 when the ports cannot be opened. Returns made after Event_Open
// call EndStart first, because another process may be waiting for the outcome.
int RunDaemon(int argc, char** argv) {
  // Read before anything starts: a help or a mistyped option must leave no folder, file, port or
  // background process behind.
  const platform::CommandLine command_line = platform::ReadCommandLine(argc, argv);
  // Both outcomes that end the run are handled first, which leaves the ServerOptions that std::get
  // takes out further down; on another alternative std::get would throw.
  if (std::holds_alternative<platform::UsageAsked>(command_line)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (const auto* refused = std::get_if<platform::RefusedArgument>(&command_line)) {
    std::fprintf(stderr, "lumivantad: %s\n", refused->line.c_str());
    return 2;
  }
  platform::UseCLocale();
  platform::TuneAllocator();
  // A service is often started with 1024, too few for the server's connections and their files.
  const std::uint64_t open_files = platform::RaiseOpenFileLimit();
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait below
  // receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // sigwait needs the signals blocked in its own thread as well. A forked child inherits the mask,
  // so it still holds after Event_Open has detached.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared ahead of the objects that use its loop and module state, so it is destroyed after
  // them.
  core::App app;
  app.UseServerOptions(std::get<platform::ServerOptions>(command_line));
  // The unit protocol reaches the hue bridges through these calls, so it needs no hue code.
  LumivantaModule::HueLampSender hue_sender(app.Loop());
  // Set before Event_Open, whose steps create the timers that may ask for hue work. The lambdas
  // refer to the local hue_sender, so they must not be called once this function has returned.
  LumivantaModule::SetHueCalls(
      {[&hue_sender](const xml::Node& unit, double factor) {
         hue_sender.SetPhilipsHueLights(unit, factor);
       },
       [] {
         auto& module = LumivantaModule::Module();
         LumivantaModule::DetectPhilipsHueBridge(module.LumivantaLightXML, module.UDPSock1Mode);
       },
       [&hue_sender](const xml::Node& unit, std::int64_t lamp, double factor) {
         hue_sender.SetPhilipsHueLights(unit, lamp, factor);
       }});
  // With detaching on, the code below runs in the background process, while the one that ran the
  // command waits for EndStart.
  app.Event_Open(std::vector<std::string>(argv, argv + argc));
  // For a lights file without its root element, StartLumivantaLights calls quit with 1, App::Quit
  // keeps that first value, Event_Open skips its remaining steps, and 1 becomes the status of both
  // the command and this process.
  if (const auto status = app.QuitStatus()) {
    app.EndStart(*status);
    return *status;
  }

  auto admin_services = std::make_shared<admin::AdminServices>();
  admin_services->MajorVersion = app.MajorVersion;
  admin_services->MinorVersion = app.MinorVersion;
  admin_services->BugVersion = app.BugVersion;
  // Each view subsystem installs its views here, one call each:
  admin::InstallLightSettingViews(admin_services->Views);
  admin::InstallScenarioViews(admin_services->Views);
  admin::InstallAlarmViews(admin_services->Views);
  admin::InstallScheduleViews(admin_services->Views);
  admin::InstallDaemonSettingsViews(admin_services->Views);
  admin::InstallCameraViews(admin_services->Views);
  admin::InstallLightUnitViews(admin_services->Views);
  admin_services->CheckForUpdates = [&app](admin::UpdateCheckDone done) {
    admin::CheckForUpdates({platform::UpdateServiceUrl(), {}}, app.MajorVersion, app.MinorVersion,
                           app.BugVersion, std::move(done));
  };
  ui::SessionHostOptions admin_options;
  admin_options.launch_text = app.LaunchMessage;
  admin_options.offline_text = app.OfflineMessage;
  admin::AdminInterface admin(core::ResourcesFolder(), admin_services, admin_options);

  mobile::MobileHooks hooks;
  mobile::WireUnitProtocol(hooks);
  LumivantaModule::AddAlarmHooks(hooks, app.Module());
  // The hooks are moved into the context below, so they must be set before that; one assigned to
  // this variable later would not reach the router.
  hooks.AdminEntry = [&admin](const platform::HttpServerRequest& request,
                              platform::HttpServerResponse& response,
                              const std::string& login) { admin.Entry(request, response, login); };
  hooks.LoginEnded = [&admin](const std::string& login) { admin.LoginEnded(login); };
  mobile::MobileContext mobile_context(app.Module(), std::move(hooks));
  mobile::MobileRouter router(mobile_context);
  TieAdminSessionsToLogins(mobile_context, admin.Host(), *admin_services);
  // std::ref makes the server call this router rather than a copy, so the router must outlive the
  // server, which its earlier declaration ensures.
  platform::HttpServer server(app.Loop(), app.ServerOptions(), std::ref(router));
  server.SetHeadCheck(mobile::RouterBodyAllowance);
  platform::HttpServerLimits limits;
  if (platform::FitToOpenFiles(limits, open_files)) platform::LogFittedCaps(limits, open_files);
  server.SetLimits(limits);
  admin.Mount(server);
  // The ports are opened before success is reported, so a port that is already taken gives the
  // command itself status 255.
  if (!server.Listen()) {
    platform::LogStartError("LumivantaDaemon could not open its ports; it stops.");
    app.EndStart(255);
    return 255;
  }
  StoredLoginsFirst(mobile_context, [&server](const std::string& address, auto remaining) {
    server.KnowLogin(address, remaining);
  });
  const StoredCamerasFirst cameras_first(
      app.Module(),
      [&server](std::vector<std::string> addresses) {
        server.SetPreferredAddresses(std::move(addresses));
      },
      StoredCamerasFirst::OnLoop(app.Loop()));
  // ServesHttps is asked only once Listen has succeeded, and these values are in place before the
  // loop starts.
  admin_services->Port = app.Port;
  admin_services->SSLPort = app.SecurePort;
  admin_services->ServesHttps = server.ServesHttps();
  const platform::IdleMemoryRelease idle_memory(app.Loop());
  app.Loop().Start();
  app.EndStart(0);
  platform::LogStart(app.Version());

  int received = 0;
  sigwait(&stop_signals, &received);
  platform::LogStop(received);
  server.Stop();
  // Views still open in a browser save their edits, as when a session ends by itself.
  admin.Host().EndAll();
  // Event_Close catches its own errors, so a tunnel that fails to close does not keep the loop
  // from being stopped.
  app.Event_Close();
  app.Loop().Stop();  // nothing may reach the hue sender once it is gone
  return 0;
}

}  // namespace app
