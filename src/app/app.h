// The application object: the web platform's settings, the open event that brings every shared
// object into being in a fixed order, the application-wide error handler and the close event.
//
// Use: make the App, let the command line override its ports (UseServerOptions), run
// Event_Open, quit with QuitStatus() when it is set, else start listening and the Loop(); tell the
// starter how the start ended (EndStart) either way, and call Event_Close when the process is told
// to stop. The App owns the module state and installs it as LumivantaModule::Module() for its
// lifetime.
#pragma once

#include <exception>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "platform/daemonize.h"
#include "platform/event_loop.h"
#include "platform/server_options.h"

namespace core {

using KTRModule::kInitialAdminPasswordFile;
inline constexpr const char* kWatchdogScriptFile = "CheckLumivantaDaemon.sh";
inline constexpr const char* kServedFolder = "www";

class App {
 public:
  // What the App takes from the process around it; the defaults are the daemon's own.
  struct Environment {
    bool detach = true;  // run on in the background; tests that open an App in-process say false
    std::filesystem::path resources;  // empty: the folder Resources beside the executable
    std::ostream* out = nullptr;      // where the initial admin password is printed; null: stdout
  };

  App();
  explicit App(Environment environment);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The web platform's settings, as the constructor makes them.
  int Port = 80;         // --port overrides
  int SecurePort = 443;  // --secureport overrides
  std::string Certificate;
  bool StandAlone = true;
  std::string LaunchMessage = "Launching...";
  std::string HTMLHeader;
  std::string OfflineMessage = "The application has gone off-line. Please try again later.";
  std::string DefaultWebPage = "LumivantaAdminPage";
  int MajorVersion = 2;
  int MinorVersion = 2;
  int BugVersion = 2;
  // Seconds of browser silence after which an admin session closes; set by the open event.
  int SessionTimeout = 0;

  std::string Version() const;  // "2.2.2"
  std::string ApplicationIdentifier() const;

  void UseServerOptions(const platform::ServerOptions& options);
  platform::ServerOptions ServerOptions() const;

  // The start-up. Each step is contained: an error in one goes to Event_UnhandledException and
  // the next step runs. The command-line arguments are not used.
  void Event_Open(const std::vector<std::string>& arguments = {});
  // Every error is handled by dropping it: the daemon runs on.
  bool Event_UnhandledException(std::exception_ptr error);
  // Stops the remote-access tunnel.
  void Event_Close();

  // Set when start-up found that the daemon must not run (a lights file without its root
  // element); the process then ends with this status without serving.
  std::optional<int> QuitStatus() const { return quit_status_; }
  void Quit(int status);
  // The start is over: the process that ran the command ends with `status` (0: the daemon serves).
  void EndStart(int status) { starter_.End(status); }

  platform::EventLoop& Loop() { return loop_; }
  LumivantaModule::State& Module() { return state_; }

 private:
  using Step = void (App::*)();

  void Contained(Step step);

  void MakeInitialAdminPassword();
  void Detach();
  void SetSessionTimeout();
  void OpenPreferences();
  void RemoveStaleTemporaryFiles();
  void SetCertificateSubject();
  void MakeRemoteAccessKeys();
  void MakeCipherKeys();
  void SetupTranslations();
  void ReadLanguageAndDst();
  void MakeServedFolder();
  void WriteLogo();
  void WriteTouchIcon();
  void WriteMissingStyleSheet();
  void RewriteStyleSheetWithoutTheme();
  void WriteFavicon();
  void RecordStartupTime();
  void StartModule();
  void EncryptAlarmEmailPassword();
  void ReadAlarmState();
  void DefaultMenuTitleHook();
  void ReadMonitorCams();
  void ReadMonitorCamAxs();
  void ReadSpeak();
  void ReadTakeoverInputs();
  void WriteWatchdogScript();
  void OpenStatusForwarding();
  void ReadManualConflictFlags();
  void MakeLoginDelayTable();
  void MakeTunnel();

  // Writes `bytes` to www/`name` when that file is missing.
  void WriteServedFileWhenMissing(const char* name, const std::string& bytes);
  std::filesystem::path ServedFolder() const;

  Environment environment_;
  std::optional<int> quit_status_;
  platform::Starter starter_;
  // Destroyed in reverse: the module's timers and sockets go before the loop they run on.
  platform::EventLoop loop_;
  LumivantaModule::State state_;
  LumivantaModule::ScopedModule installed_{state_};
};

}  // namespace core
