// What the mobile web interface reads and calls of the rest of the daemon, handed over once by
// start-up, and the request a page works on.
//
// Module values and routines that live in other subsystems arrive as hooks. An empty hook
// reads as the idle default named beside it, so the pages work (and can be tested) before every
// neighbour is wired.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "mobile/login_delay.h"
#include "platform/http_server_request.h"
#include "platform/http_server_response.h"
#include "platform/smtp_client.h"

namespace mobile {

using platform::HttpServerRequest;
using platform::HttpServerResponse;

// Hour, minute and second of the local clock.
using ClockTime = std::array<std::int64_t, 3>;

struct MobileHooks {
  // Module values (defaults: 0, 0, false, false, the context's creation, 00:00.00 twice).
  std::function<std::int64_t()> AppLanguage;
  std::function<std::int64_t()> iptakeoverbtns;
  std::function<bool()> ManualConflict;
  std::function<bool()> MonitorCamAxs;
  std::function<std::chrono::system_clock::time_point()> StartupTime;
  std::function<std::pair<ClockTime, ClockTime>()> SunriseSunset;

  // Speech of the alarm engine (default: silent).
  std::function<void(const std::string& text)> Say;

  // Light-unit protocol (defaults: nothing is sent). `report` is true exactly while the status
  // forwarding socket exists (ReporterSocketOpen).
  std::function<void(const std::string& id, double factor, bool report)> SetLightSetting;
  std::function<bool()> ReporterSocketOpen;
  std::function<void(const xml::Node& setting, const std::string& man)> set_auto_manual;

  // Scenario players, found by their scenario's id (defaults: nothing plays).
  std::function<void(const std::string& id)> StartLumivantaLightScenario;
  std::function<void(const std::string& id)> StopLumivantaLightScenario;
  std::function<bool(const std::string& id)> ScenarioPlaying;

  // The StatusExchange with one unit, HTML form. StatusAsk stores the unit's address in
  // UDPResult (UDPTempResult "", UDPSock1Mode 20) and sends ReadUnitInfo; StatusAnswer gives the
  // finished status text once UDPResult no longer holds that address; StatusFinish puts the
  // slots back to idle. All three run under the module lock. Defaults: no unit ever answers.
  std::function<void(const xml::Node& unit)> StatusAsk;
  std::function<std::optional<std::string>(const xml::Node& unit)> StatusAnswer;
  std::function<void()> StatusFinish;
  std::function<void()> ResetWattage;                  // TotalWattage, AvailableWattage
  std::function<std::pair<double, double>()> Wattage;  // {TotalWattage, AvailableWattage}
  // Held by one asker for its whole exchange; the protocol's own mutex when it is wired, else
  // the context's.
  std::mutex* StatusExchangeMutex = nullptr;

  // The alarm engine's pages. Unset, their paths answer as any unknown path does.
  std::function<void(const HttpServerRequest&, HttpServerResponse&)> p_alarm;
  std::function<void(const HttpServerRequest&, HttpServerResponse&)> p_TRIGGER;

  // The administration interface, for the one request the router does not answer. Called
  // without the module lock. Default: a plain page saying it is not available.
  std::function<void(const HttpServerRequest&, HttpServerResponse&)> AdminEntry;

  // Starts sending a mail and returns at once (default: a background worker runs SendMail).
  std::function<void(platform::SmtpServer, platform::MailMessage)> SendMail;
};

// How long the pages wait; shorter only in tests.
struct MobileTimings {
  std::chrono::microseconds failed_login_step{20'000'000};  // per counted failure
  std::chrono::microseconds recovery_refusal{12'000'000};
  std::chrono::microseconds unit_answer{1'200'000};
  std::chrono::microseconds camera_picture{50'000'000};
};

// Everything the mobile interface shares between requests; made once at start-up.
struct MobileContext {
  MobileContext(LumivantaModule::State& state, MobileHooks hooks);

  LumivantaModule::State& module;
  MobileHooks hooks;
  MobileTimings timings;
  WrongPWDelay wrong_pw_delay;  // LumivantaModule.WrongPWDelay
  std::mutex own_status_exchange_mutex;
  std::chrono::system_clock::time_point created = std::chrono::system_clock::now();

  // Module values through their hooks, with the defaults.
  std::int64_t AppLanguage() const;
  std::int64_t iptakeoverbtns() const;
  bool ManualConflict() const;
  bool MonitorCamAxs() const;
  std::chrono::system_clock::time_point StartupTime() const;
  void SendMail(platform::SmtpServer server, platform::MailMessage message) const;
};

// One request on its way through the mobile interface.
struct MobileRequest {
  const HttpServerRequest& request;
  HttpServerResponse& response;
  MobileContext& context;
  std::int64_t level = 0;  // LoginLevel: 0, 10, 20 or 100

  const std::string& Query(std::string_view name) const { return request.Query(name); }
  std::int64_t AppLanguage() const { return context.AppLanguage(); }
  const xml::Document& Lights() const { return context.module.LumivantaLightXML; }
  const xml::Document& Alarm() const { return context.module.AlarmXML; }
};

}  // namespace mobile
