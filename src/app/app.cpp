#include "app/app.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "app/module_start.h"
#include "core/alarm_store.h"
#include "core/default_files.h"
#include "core/hex.h"
#include "core/krypt.h"
#include "core/preference_store.h"
#include "core/remote_access_tunnel.h"
#include "core/text_values.h"
#include "platform/clock.h"
#include "platform/daemonize.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "platform/net_interfaces.h"
#include "platform/random_bytes.h"
#include "units/unit_sockets.h"

namespace core {

namespace {

namespace fs = std::filesystem;
namespace keys = prefs_keys;
using ::KTRModule::GetPrefsValue;
using ::KTRModule::SetPrefsValue;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// A number stored as text, truncated toward zero; empty or malformed text gives 0.
std::int64_t IntegerPref(const char* key) {
  const double value = Val(GetPrefsValue(key));
  // Past the range of the integer (only a hand-edited file gets there) the nearest end holds.
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// A flag stored as text; only digits are compared, so letter case never matters.
bool PrefIs(const char* key, std::string_view value) {
  return GetPrefsValue(key) == value;
}

// `count` characters of letters and digits from the system's random source.
std::string RandomPassword(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The largest multiple of the alphabet's size that fits a byte: bytes above it are dropped so
  // that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string password;
  while (password.size() < count) {
    for (const unsigned char byte : platform::RandomBytes(32)) {
      if (byte < kLimit && password.size() < count) {
        password += kAlphabet[byte % kAlphabet.size()];
      }
    }
  }
  return password;
}

}  // namespace

App::App() : App(Environment{}) {}

App::App(Environment environment) : environment_(std::move(environment)) {
  if (environment_.resources.empty()) environment_.resources = ResourcesFolder();
}

// No handler may run while the module state goes.
App::~App() {
  loop_.Stop();
}

std::string App::Version() const {
  return std::to_string(MajorVersion) + "." + std::to_string(MinorVersion) + "." +
         std::to_string(BugVersion);
}

std::string App::ApplicationIdentifier() const {
  return "net.lumivanta.daemon";
}

void App::UseServerOptions(const platform::ServerOptions& options) {
  Port = options.port;
  SecurePort = options.secure_port;
  Certificate = options.certificate;
}

platform::ServerOptions App::ServerOptions() const {
  return platform::ServerOptions{Port, SecurePort, Certificate};
}

void App::Quit(int status) {
  if (!quit_status_) quit_status_ = status;
}

bool App::Event_UnhandledException(std::exception_ptr) {
  return true;
}

void App::Event_Close() {
  try {
    platform::ModuleLock lock;
    if (state_.MyTunnelSupervisor) state_.MyTunnelSupervisor->CloseSSHTunnel();
  } catch (...) {
    Event_UnhandledException(std::current_exception());
  }
}

void App::Contained(Step step) {
  try {
    (this->*step)();
  } catch (...) {
    Event_UnhandledException(std::current_exception());
  }
}

void App::Event_Open(const std::vector<std::string>&) {
  // The admin password is printed on the terminal, so it is made before detaching from it.
  Contained(&App::MakeInitialAdminPassword);
  // Forks: no lock may be held and no thread may run yet.
  Contained(&App::Detach);

  static constexpr std::array<Step, 28> kSteps = {
      &App::SetSessionTimeout,
      &App::OpenPreferences,
      &App::RemoveStaleTemporaryFiles,
      &App::SetCertificateSubject,
      &App::MakeRemoteAccessKeys,
      &App::MakeCipherKeys,
      &App::SetupTranslations,
      &App::ReadLanguageAndDst,
      &App::MakeServedFolder,
      &App::WriteLogo,
      &App::WriteTouchIcon,
      &App::WriteMissingStyleSheet,
      &App::RewriteStyleSheetWithoutTheme,
      &App::WriteFavicon,
      &App::RecordStartupTime,
      &App::StartModule,
      &App::EncryptAlarmEmailPassword,
      &App::ReadAlarmState,
      &App::DefaultMenuTitleHook,
      &App::ReadMonitorCams,
      &App::ReadMonitorCamAxs,
      &App::ReadSpeak,
      &App::ReadTakeoverInputs,
      &App::WriteWatchdogScript,
      &App::OpenStatusForwarding,
      &App::ReadManualConflictFlags,
      &App::MakeLoginDelayTable,
      &App::MakeTunnel,
  };
  platform::ModuleLock lock;
  for (Step step : kSteps) {
    if (quit_status_) return;
    Contained(step);
  }
}

// At a start with no admin password a random one is stored, shown once on the terminal and
// kept in a file only the owner can read, so the admin pages are never open without one.
void App::MakeInitialAdminPassword() {
  KTRModule::InnitiatePrefs();
  if (!GetPrefsValue(keys::dpw).empty()) return;
  const std::string password = RandomPassword(16);
  SetPrefsValue(keys::dpw, password);
  // A store that cannot take the value (an unreadable preference file) gets no password to show.
  if (GetPrefsValue(keys::dpw) != password) return;
  std::ostream& out = environment_.out ? *environment_.out : std::cout;
  out << "Initial admin password: " << password << std::endl;
  platform::WriteFileAtomic(KTRModule::prefsFolder() / kInitialAdminPasswordFile, password + "\n",
                            kOwnerOnly);
}

void App::Detach() {
  if (!environment_.detach) return;
  if (auto starter = platform::Daemonize()) starter_ = std::move(*starter);
}

void App::SetSessionTimeout() {
  SessionTimeout = 60;
}

void App::OpenPreferences() {
  KTRModule::InnitiatePrefs();
}

// A save cut short (a kill during it) leaves its temporary file, which may hold a password.
void App::RemoveStaleTemporaryFiles() {
  platform::RemoveStaleTemporaryFiles(KTRModule::prefsFolder());
}

void App::SetCertificateSubject() {
  if (!GetPrefsValue(keys::SSLcnf).empty()) return;
  SetPrefsValue(keys::SSLcnf,
                "/CN=" + platform::LocalAddress() + "/O=myHome/OU=Me/C=IO/ST=myLAN/L=myLumivanta");
}

void App::MakeRemoteAccessKeys() {
  const fs::path key_file = Krypt::RemoteAccessKeyFile();
  if (!fs::exists(key_file)) Krypt::GenerateKeyFiles(key_file);
}

void App::MakeCipherKeys() {
  Krypt::EnsureCipherKeys();
}

// The caption table is constant (core/text_table.h): nothing to fill.
void App::SetupTranslations() {}

void App::ReadLanguageAndDst() {
  state_.AppLanguage = IntegerPref(keys::AppLanguage);
  state_.IsDaylightSavingsTime = IntegerPref(keys::dst);
}

fs::path App::ServedFolder() const {
  return KTRModule::prefsFolder() / kServedFolder;
}

void App::MakeServedFolder() {
  platform::EnsureFolder(ServedFolder(), fs::perms::owner_all);
}

void App::WriteServedFileWhenMissing(const char* name, const std::string& bytes) {
  const fs::path file = ServedFolder() / name;
  if (!fs::exists(file)) platform::WriteFileAtomic(file, bytes, kOwnerOnly);
}

void App::WriteLogo() {
  WriteServedFileWhenMissing("logo.png", DefaultResource("logo.bin", environment_.resources));
}

void App::WriteTouchIcon() {
  WriteServedFileWhenMissing("apple-touch-icon.png",
                             DefaultResource("apple-touch-icon.bin", environment_.resources));
}

void App::WriteMissingStyleSheet() {
  const fs::path sheet = ServedFolder() / "css.css";
  if (fs::exists(sheet)) return;
  platform::WriteFileAtomic(sheet, kDefaultStyleSheet, kOwnerOnly);
  SetPrefsValue(keys::theme, "0");
}

// A sheet edited by hand survives while a theme is set; without one the default comes back.
// "0" names the default sheet, so it is stored only once that sheet is in place.
void App::RewriteStyleSheetWithoutTheme() {
  if (!GetPrefsValue(keys::theme).empty()) return;
  platform::WriteFileAtomic(ServedFolder() / "css.css", kDefaultStyleSheet, kOwnerOnly);
  SetPrefsValue(keys::theme, "0");
}

void App::WriteFavicon() {
  WriteServedFileWhenMissing("favicon.ico", DefaultResource("favicon.bin", environment_.resources));
}

void App::RecordStartupTime() {
  state_.StartupTime = platform::LocalNow();
}

void App::StartModule() {
  LumivantaModule::StartLumivantaLights(state_, loop_, [this](int status) { Quit(status); });
  if (state_.MyScheduleTimer) state_.MyScheduleTimer->SetWebPorts(Port, SecurePort);
}

// A store without an e-mail account (an unreadable alarm file) has nothing to move.
void App::EncryptAlarmEmailPassword() {
  LumivantaModule::MigrateAlarmEmailPassword(
      state_, [](std::string_view plain) { return Krypt::EncryptToHex(plain).value_or(""); });
}

// An alarm switched off keeps its last state stored, but has no state until it is switched on.
void App::ReadAlarmState() {
  state_.AlarmState = IntegerPref(keys::ipalarm) >= 1 ? IntegerPref(keys::alarmstate) : -1;
}

void App::DefaultMenuTitleHook() {
  if (GetPrefsValue(keys::menutitlehook).empty()) {
    SetPrefsValue(keys::menutitlehook, "<p>Lumivanta Daemon</p>");
  }
}

void App::ReadMonitorCams() {
  state_.MonitorCams =
      GetPrefsValue(keys::sabotageemail).size() > 7 && PrefIs(keys::monitorcams, "1");
}

void App::ReadMonitorCamAxs() {
  state_.MonitorCamAxs = GetPrefsValue(keys::camaxsemail).size() > 7 && PrefIs(keys::camaxs, "1");
}

void App::ReadSpeak() {
  if (PrefIs(keys::speak, "1")) state_.Speak = true;
}

void App::ReadTakeoverInputs() {
  state_.iptakeoverbtns = IntegerPref(keys::iptakeoverbtns);
}

void App::WriteWatchdogScript() {
  const fs::path script = KTRModule::prefsFolder() / kWatchdogScriptFile;
  if (fs::exists(script)) {
    // A script an older version left readable by all becomes owner-only like its neighbours.
    std::error_code ignored;
    fs::permissions(script, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                    ignored);
    return;
  }
  try {
    platform::WriteFileAtomic(script, kWatchdogScript, fs::perms::owner_all);
  } catch (const std::system_error&) {
    // The daemon never runs the script itself.
  }
}

// A port that cannot be had leaves forwarding off.
void App::OpenStatusForwarding() {
  const std::int64_t format = IntegerPref(keys::efw);
  if (format <= 0) return;
  auto socket = std::make_unique<units::ReporterSock1>(loop_);
  if (!socket->Bind(6060)) return;
  socket->SpitDestination = GetPrefsValue(keys::efwurl);
  socket->SpitFormat = format;
  socket->ReporterSock1Buffer.clear();
  state_.MyReporterSock1 = std::move(socket);
  state_.ReportData.emplace();
}

void App::ReadManualConflictFlags() {
  if (PrefIs(keys::ManualConflict, "0")) state_.ManualConflict = false;
  if (PrefIs(keys::ManualConflictBroadcast, "1")) state_.ManualConflictBroadcast = true;
}

void App::MakeLoginDelayTable() {
  state_.WrongPWDelay.clear();
}

void App::MakeTunnel() {
  state_.MyTunnelSupervisor = std::make_unique<TunnelSupervisor>(loop_, Port, HttpsTunnelProbe());
  state_.MyTunnelSupervisor->Start();
}

}  // namespace core
