// A daemon-like setting for the mobile pages: a preference folder under a temporary HOME with its
// served folder, small lights and alarm stores, recording hooks, and requests made as the HTTP
// server makes them, held answers finished as the server finishes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "support/held_answers.h"
#include "support/temp_folder.h"

namespace mobiletest {

namespace fs = std::filesystem;

// The constructor saves these three passwords under dpw, apw and pw; CookieFor logs in with them
// for levels 100, 20 and 10.
inline constexpr const char* kAdminPw = "admin-pw";
inline constexpr const char* kAlarmPw = "alarm-pw";
// The space matters: LoginCookie puts the password into the form body as it stands, so a post has
// to spell this one "user+pw", as CookieFor does.
inline constexpr const char* kUserPw = "user pw";
inline constexpr const char* kBrowser = "PhoneBrowser/1.0";
inline constexpr const char* kClient = "10.77.0.5";
inline constexpr const char* kCameraIp = "10.77.0.9";

// Settings A (no access), B (20), C (10) and D (100); zones Z1 (A, C) and Z2 (100, D).
inline constexpr const char* kLightsXml =
    R"(<?xml version="1.0" encoding="UTF-8"?><LumivantaLight version="1"><myunits><units>)"
    R"(<unit mac="00:11" ip="10.77.0.2" port="1000" type="LED5.1" name="Hall &lt;1&gt;" channels="12"/>)"
    R"(<unit mac="bridge" ip="10.77.0.3" port="80" type="HUE" name="Bridge"/>)"
    R"(</units></myunits><mysettings>)"
    R"(<setting id="L-A" name="Kitchen &amp; Co"><zones><zone zid="Z-1"/></zones></setting>)"
    R"(<setting id="L-B" name="Bedroom" access="20"/>)"
    R"(<setting id="L-C" name="Cellar" access="10"><zones><zone zid="Z-1"/></zones></setting>)"
    R"(<setting id="L-D" name="Secret" access="100"><zones><zone zid="Z-2"/></zones></setting>)"
    R"(</mysettings><myschedules/><myzones>)"
    R"(<zone id="Z-1" name="Downstairs"/><zone id="Z-2" name="Vault" access="100"/>)"
    R"(</myzones><myscenarios>)"
    R"(<scenario id="S-1" name="Wake up"/><scenario id="S-2" name="Party"/>)"
    R"(</myscenarios></LumivantaLight>)";

// The first camera has the address of kCameraIp. Its name parses to text with real angle brackets,
// so a page that fails to escape it shows up as broken markup.
inline constexpr const char* kAlarmXml =
    R"(<?xml version="1.0" encoding="UTF-8"?><LumivantaAlarm><cams>)"
    R"(<cam ip="10.77.0.9" name="Front &lt;door&gt;" un="u" pw="p" imgURL="http://127.0.0.1:1/snap.jpg"/>)"
    R"(<cam ip="10.77.0.10" name="Short" imgURL="http://x"/>)"
    R"(<cam ip="10.77.0.11" name="Garden" imgURL="http://127.0.0.1:1/garden.jpg"/>)"
    R"(</cams><emails recovery="owner@example.org" smtp="127.0.0.1" port="2525" from="daemon@example.org" un="" epw="" ssl="0"/>)"
    R"(</LumivantaAlarm>)";

struct Sent {
  platform::SmtpServer server;
  platform::MailMessage message;
};

// One entry for each hook call, in the order the calls came. A takeover is recorded with its new
// state in `what`, as "manual1" or "manual0", and leaves factor and report at their defaults.
struct Call {
  std::string what;
  std::string id;
  double factor = 0;
  bool report = false;
};

// The defaults make a GET from kClient with a browser's name and no login. An empty cookie or
// user_agent is left out of the request altogether, not sent empty.
struct Options {
  std::string cookie{};
  std::string body{};
  std::string remote = kClient;
  std::string user_agent = kBrowser;
  std::map<std::string, std::string> headers{};
  bool secure = false;
};

class MobileFixture : public ::testing::Test {
 protected:
  // The environment is changed in the initializer list, before InnitiatePrefs runs in the body, so
  // the preferences are opened under the temporary folder and not in the home of whoever runs the
  // tests.
  MobileFixture() : home_("HOME", folder_.Path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
    KTRModule::InnitiatePrefs();
    www_ = KTRModule::prefsFolder() / "www";
    fs::create_directories(www_ / "public");
    fs::create_directories(www_ / "sub" / "deeper");
    // The names cover upper and lower case endings, a double ending, no ending and a nested index.
    // Each file holds its own name, so an answer's body tells which one was served.
    for (const char* name : {"css.css", "logo.png", "favicon.ico", "apple-touch-icon.png",
                             "public/a.png", "cam1.jpg", "CamFront.jpg", "mycam.jpg", "photo.JPG",
                             "photo.jpeg", "archive.tar.zip", "README", "sub/deeper/index.html"}) {
      std::ofstream(www_ / name) << "file " << name;
    }
    KTRModule::SetPrefsValue("dpw", kAdminPw);
    KTRModule::SetPrefsValue("apw", kAlarmPw);
    KTRModule::SetPrefsValue("pw", kUserPw);
    KTRModule::SetPrefsValue("ipalarm", "1");
    state_.LumivantaLightXML = xml::Document::Parse(kLightsXml);
    state_.AlarmXML = xml::Document::Parse(kAlarmXml);
    MakeRouter();
  }

  // Builds the context and router again, with `hooks` changed by `edit`.
  void MakeRouter(const std::function<void(mobile::MobileHooks&)>& edit = {}) {
    mobile::MobileHooks hooks;
    hooks.SetLightSetting = [this](const std::string& id, double factor, bool report) {
      calls_.push_back({"set", id, factor, report});
    };
    hooks.set_auto_manual = [this](const xml::Node& setting, const std::string& man) {
      calls_.push_back({"manual" + man, setting.Attribute("id")});
    };
    hooks.SendMail = [this](platform::SmtpServer server, platform::MailMessage message) {
      mails_.push_back({std::move(server), std::move(message)});
    };
    // The edit runs after the recording hooks are in place, so it can replace one of them or add
    // another and keep the rest.
    if (edit) edit(hooks);
    // The router is built on the context, so it goes before the old context is replaced and is
    // made again last.
    router_.reset();
    context_ = std::make_unique<mobile::MobileContext>(state_, std::move(hooks));
    // Set on every new context, so a test that changes a timing itself has to do so again after
    // calling MakeRouter.
    context_->timings.failed_login_step = std::chrono::milliseconds(400);
    context_->timings.recovery_refusal = std::chrono::milliseconds(300);
    context_->timings.unit_answer = std::chrono::milliseconds(200);
    context_->timings.camera_picture = std::chrono::milliseconds(300);
    router_ = std::make_unique<mobile::MobileRouter>(*context_);
  }

  // A request as the server hands it over: "path?query" with the leading "/".
  platform::HttpServerResponse Request(const std::string& target, const Options& options = {}) {
    platform::HttpServerRequest request;
    const std::size_t question = target.find('?');
    // For "/moods?zone=Z-1" the question mark is at 6, so five characters from position 1 give
    // "moods". The first character is dropped unchecked: a target must begin with a slash.
    request.path =
        target.substr(1, question == std::string::npos ? std::string::npos : question - 1);
    if (question != std::string::npos)
      request.query = platform::ParseUrlEncoded(target.substr(question + 1));
    // The method follows from the body alone, so a POST with an empty body can't be made here.
    request.method = options.body.empty() ? "GET" : "POST";
    request.body = options.body;
    if (!options.user_agent.empty()) request.headers["User-Agent"] = options.user_agent;
    for (const auto& [name, value] : options.headers) request.headers[name] = value;
    if (!options.cookie.empty()) request.cookies["lvn4"] = options.cookie;
    request.remote_address = options.remote;
    request.secure = options.secure;
    platform::HttpServerResponse response;
    (*router_)(request, response);
    // Holds are finished before the response is returned, so callers see the complete answer.
    last_answer_held_ = testsupport::FinishHolds(response);
    return response;
  }

  // The login cookie a post of `password` sets ("" when none).
  static std::string CookieOf(const platform::HttpServerResponse& response) {
    for (const auto& cookie : response.Cookies()) {
      if (cookie.name == "lvn4") return cookie.value;
    }
    return "";
  }

  // Options come by value because the body is overwritten. The password must already be
  // form-encoded.
  std::string LoginCookie(const std::string& password, Options options = {}) {
    options.body = "pw=" + password;
    return CookieOf(Request("/", options));
  }

  // Every call is a new login through the current router. A level other than 100, 20 or 10 gives
  // "", which Request sends as no cookie.
  std::string CookieFor(std::int64_t level) {
    if (level == 100) return LoginCookie(kAdminPw);
    if (level == 20) return LoginCookie(kAlarmPw);
    if (level == 10) return LoginCookie("user+pw");
    return "";
  }

  // Declaration order counts: home_ takes its path from folder_, so the folder must exist first,
  // and the router, declared after the context, is destroyed before it.
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv home_;
  testsupport::ScopedEnv config_;
  fs::path www_;
  LumivantaModule::State state_;
  std::unique_ptr<mobile::MobileContext> context_;
  std::unique_ptr<mobile::MobileRouter> router_;
  std::vector<Call> calls_;
  std::vector<Sent> mails_;
  bool last_answer_held_ = false;  // whether Request's last answer was held back
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Overlapping matches count too, since the search moves on by one character: "aa" is found twice
// in "aaa".
inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace mobiletest
