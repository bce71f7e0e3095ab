#include "core/remote_access_tunnel.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/krypt.h"
#include "core/preference_folder.h"
#include "core/preference_store.h"
#include "platform/http_client.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"
#include "platform/settings.h"

namespace core {

namespace {

namespace fs = std::filesystem;

constexpr int kMinRelayPort = 10000;
constexpr int kMaxPort = 65535;
// Below the probing period, so a probe is over before the next tick.
constexpr std::chrono::milliseconds kProbeTimeLimit{50000};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The whole text is a decimal number; anything else (blanks, signs, trailing text) is not.
std::optional<int> WholeNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A DNS host name: dot-separated labels of letters, digits and inner hyphens, 253 characters
// at most; never anything ssh could read as an option.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label(host.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (end == host.size()) return true;
    start = end + 1;
  }
}

// The relay itself or a name under it, ignoring letter case.
bool WithinRelay(std::string_view host, std::string_view relay) {
  if (host.size() < relay.size()) return false;
  const std::size_t cut = host.size() - relay.size();
  return platform::EqualsIgnoringCase(host.substr(cut), relay) &&
         (cut == 0 || host[cut - 1] == '.');
}

// ssh expands '%' tokens in the file names of its options; a literal '%' is written twice.
// (The -i option would test the unexpanded name, so the key goes in as an option too.)
std::string SshFileName(const fs::path& file) {
  std::string out;
  for (char c : file.string()) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// An -o value is split like a configuration line: quoted, so blanks in the path stay in it.
std::string SshQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::optional<TunnelConfig> WantedTunnel() {
  if (KTRModule::GetPrefsValue(prefs_keys::RKA) != "1") return std::nullopt;
  const auto port = WholeNumber(KTRModule::GetPrefsValue(prefs_keys::RKAport));
  if (!port || *port < kMinRelayPort || *port > kMaxPort) return std::nullopt;
  const std::string relay = platform::RelayHost();
  const std::string host = KTRModule::GetPrefsValue(prefs_keys::RKAsubDomain);
  if (relay.empty() || !IsHostName(host) || !WithinRelay(host, relay)) return std::nullopt;
  return TunnelConfig{*port, host};
}

std::vector<std::string> TunnelCommand(const TunnelConfig& config, int http_port,
                                       const fs::path& prefs_folder) {
  const fs::path folder = fs::absolute(prefs_folder);
  return {"ssh",
          "-o",
          "IdentityFile=" + SshQuoted(SshFileName(folder / Krypt::kRemoteAccessKeyFile)),
          "-o",
          "ConnectTimeout=10",
          "-o",
          "StrictHostKeyChecking=accept-new",
          "-o",
          "UserKnownHostsFile=" + SshQuoted(SshFileName(folder / kTunnelKnownHostsFile)),
          "-N",
          "-p",
          "22",
          "-R",
          std::to_string(config.relay_port) + ":localhost:" + std::to_string(http_port),
          "--",
          std::string(kRelayTunnelUser) + "@" + config.host};
}

TunnelProbe HttpsTunnelProbe() {
  return [](const std::string& url) -> std::optional<std::string> {
    platform::HttpRequest request;
    request.url = url;
    request.time_limit = kProbeTimeLimit;
    const platform::HttpResponse response = platform::HttpFetch(request);
    if (!response.ok) return std::nullopt;
    return response.body;
  };
}

TunnelSupervisor::TunnelSupervisor(platform::EventLoop& loop, int http_port, TunnelProbe probe)
    : MyTunnelTimer(loop), probe_(std::move(probe)), http_port_(http_port) {
  MyTunnelTimer.Action = [this] { TunnelTimer_Action(); };
}

TunnelSupervisor::~TunnelSupervisor() {
  MyTunnelTimer.SetMode(platform::Timer::Mode::Off);
  CloseSSHTunnel();
}

void TunnelSupervisor::Start() {
  MyTunnelTimer.SetPeriod(kFirstTickMs);
  MyTunnelTimer.SetMode(platform::Timer::Mode::Multiple);
}

void TunnelSupervisor::TunnelTimer_Action() {
  try {
    // A probe still out from an earlier tick is abandoned: its answer is not taken.
    const std::uint64_t probe = ++probes_started_;
    const auto config = WantedTunnel();
    if (!config) {
      CloseSSHTunnel();
      MyTunnelTimer.SetPeriod(kOffPeriodMs);
      return;
    }
    MyTunnelTimer.SetPeriod(kProbePeriodMs);
    const std::string url = "https://" + config->host;
    const TunnelProbe fetch = probe_;
    const std::optional<std::string> page = platform::Unlocked([&] { return fetch(url); });
    // No answer at all changes nothing: the next tick probes again.
    if (probe != probes_started_ || !page) return;
    TunnelSocket_PageReceived(*page);
  } catch (const std::exception&) {
    // The timer keeps running; the next tick tries again.
  }
}

void TunnelSupervisor::TunnelSocket_PageReceived(const std::string& page) {
  try {
    if (Lower(page).find("lumivanta") != std::string::npos) {
      tunnelFails_ = 0;
      MyTunnelTimer.SetPeriod(kUpPeriodMs);
      return;
    }
    CloseSSHTunnel();
    if (const auto config = WantedTunnel()) {
      MyTunnelShell.Start(TunnelCommand(*config, http_port_, KTRModule::prefsFolder()));
    }
    MyTunnelTimer.SetPeriod(tunnelFails_ < 3   ? kProbePeriodMs
                            : tunnelFails_ < 5 ? kUpPeriodMs
                                               : kLongBackOffMs);
    if (tunnelFails_ < kMaxFails) ++tunnelFails_;
  } catch (const std::exception&) {
    // The step is abandoned; the next probe decides again.
  }
}

void TunnelSupervisor::CloseSSHTunnel() {
  // A probe still out would otherwise start ssh again after the application's close.
  ++probes_started_;
  if (MyTunnelShell.IsRunning()) MyTunnelShell.Stop();
}

}  // namespace core
