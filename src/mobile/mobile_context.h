// What the mobile web interface reads and calls of the rest of the daemon, handed over once by
// start-up, and the request a page works on.
//
// The module state is read directly; routines of other subsystems arrive as hooks that start-up
// wires. An empty hook acts as the idle default named beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "mobile/hold_allowance.h"
#include "mobile/kept_from_prefs.h"
#include "mobile/login_store.h"
#include "mobile/mail_throttle.h"
#include "mobile/settings_list.h"
#include "platform/http_server/request.h"
#include "platform/http_server/response.h"
#include "platform/smtp_client.h"

namespace mobile {

using platform::HttpServerRequest;
using platform::HttpServerResponse;

// One hold on the StatusExchange for a whole status page: the units are asked one after another
// while it lives, and no other asker gets in between. Used under the module lock; nothing waits.
class UnitStatusAsker {
 public:
  virtual ~UnitStatusAsker() = default;
  // True once this page has the exchange.
  virtual bool HasTurn() const = 0;
  // Asks the unit for its status; `answered` runs (under the module lock) once its full answer
  // is in.
  virtual void Send(const xml::Node& unit, std::function<void()> answered) = 0;
  // The unit's status text (HTML form) when its full answer is in, else nothing; either way
  // the question ends.
  virtual std::optional<std::string> TakeAnswer() = 0;
};

struct MobileHooks {
  // Speech (default: nothing is spoken).
  std::function<void(const std::string& text)> Say;

  // Light-unit protocol (defaults: nothing is sent). `report` is true exactly while the status
  // forwarding socket exists.
  std::function<void(const std::string& id, double factor, bool report)> SetLightSetting;
  std::function<void(const xml::Node& setting, const std::string& man)> set_auto_manual;
  // Joins the line for the StatusExchange without waiting: when the returned asker has no turn
  // yet, `granted` runs once it has. The asker gives the exchange back and idles its slots when
  // it goes. Default: no unit ever answers.
  std::function<std::unique_ptr<UnitStatusAsker>(std::function<void()> granted)> OpenStatusExchange;

  // The alarm engine's pages. Unset, their paths answer as any unknown path does.
  std::function<void(const HttpServerRequest&, HttpServerResponse&)> p_alarm;
  std::function<void(const HttpServerRequest&, HttpServerResponse&)> p_TRIGGER;

  // The administration interface, for the one request the router does not answer; `login` is
  // the token of the login that let it in. Called without the module lock. Default: a plain page
  // saying it is not available.
  std::function<void(const HttpServerRequest&, HttpServerResponse&, const std::string& login)>
      AdminEntry;
  // A login was ended by its logout: the admin sessions it opened end too (default: none).
  std::function<void(const std::string& login)> LoginEnded;

  // Starts sending a mail and returns at once (default: a background worker runs SendMail and
  // logs a failure).
  std::function<void(platform::SmtpServer, platform::MailMessage)> SendMail;
};

// How long the pages wait; shorter only in tests.
struct MobileTimings {
  std::chrono::microseconds failed_login_step{20'000'000};  // per counted failure
  std::chrono::microseconds recovery_refusal{12'000'000};
  std::chrono::milliseconds unit_answer{1'200};
  std::chrono::microseconds camera_picture{50'000'000};
  // Mails anyone can trigger: at most one in each interval (a camera-access notice: per login).
  std::chrono::microseconds recovery_mail_interval{600'000'000};
  std::chrono::microseconds failed_login_mail_interval{600'000'000};
  std::chrono::microseconds camera_notice_interval{600'000'000};
};

// Everything the mobile interface shares between requests; made once at start-up.
struct MobileContext {
  MobileContext(LumivantaModule::State& state, MobileHooks hooks);

  LumivantaModule::State& module;
  MobileHooks hooks;
  MobileTimings timings;
  // The menu page by login level and language.
  KeptFromPrefs<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<const std::string>, 8> menus;
  SettingsList settings_list;  // the light-settings page's rows, kept between requests
  MailThrottle recovery_mails;
  MailThrottle failed_login_mails;
  MailThrottle camera_notices;  // by login
  HoldAllowance held_answers;   // for clients without a login

  void SendMail(platform::SmtpServer server, platform::MailMessage message) const;
  // The logins, loaded from the preference folder at the first use; after a change of the
  // preference store, without those whose password changed.
  LoginStore& Logins();

 private:
  std::optional<LoginStore> logins_;
  std::uint64_t logins_changes_ = 0;  // the preference store's change count they were checked at
};

// One request on its way through the mobile interface.
struct MobileRequest {
  const HttpServerRequest& request;
  HttpServerResponse& response;
  MobileContext& context;
  std::int64_t level = 0;  // LoginLevel: 0, 10, 20 or 100
  std::string login = {};  // the token of the login that gave the level, if one did
  // A posted password that must wait for its client's delay: until when (platform::Microseconds;
  // 0: it need not) and the place its wait takes of the held-answer allowance; past the
  // allowance, how long the client is told to wait before it tries again.
  std::int64_t password_waits_until_us = 0;
  HeldPlace held_place = {};
  std::chrono::microseconds password_refused_for{0};

  const std::string& Query(std::string_view name) const { return request.Query(name); }
  std::int64_t AppLanguage() const { return context.module.AppLanguage; }
  const xml::Document& Lights() const { return context.module.LumivantaLightXML; }
  const xml::Document& Alarm() const { return context.module.AlarmXML; }
};

}  // namespace mobile
