// The mobile interface's router with whatever a client sends: path, query, cookies, headers and
// a form body, for every login level. No answer may carry a CR or LF in a header or cookie.
//
// Input: "target\nheader: value\n...\n\nbody", as in a request without its method and version;
// a body makes it a POST.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "fuzz_support.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "platform/http_server/request.h"
#include "platform/http_server/response.h"

namespace {

// The unit sits at a loopback address. Of the two settings only L-D carries an access attribute,
// and L-A refers to zone Z-1 by its id, so the two ids must stay equal.
constexpr const char* kLights =
    R"(<?xml version="1.0" encoding="UTF-8"?><LumivantaLight version="1"><myunits><units>)"
    R"(<unit mac="00:11" ip="127.0.0.2" port="1000" type="LED5.1" name="Hall" channels="12"/>)"
    R"(</units></myunits><mysettings><setting id="L-A" name="Kitchen"><zones><zone zid="Z-1"/>)"
    R"(</zones></setting><setting id="L-D" name="Secret" access="100"/></mysettings>)"
    R"(<myschedules/><myzones><zone id="Z-1" name="Downstairs"/></myzones><myscenarios>)"
    R"(<scenario id="S-1" name="Wake up"/></myscenarios></LumivantaLight>)";
// The mail port 3e9 reads as 3,000,000,000, above 65535 and above what a 32-bit int holds, so
// whatever turns it into a port meets a number out of range.
constexpr const char* kAlarm =
    R"(<?xml version="1.0" encoding="UTF-8"?><LumivantaAlarm><cams>)"
    R"(<cam ip="127.0.0.9" name="Front" un="u" pw="p" imgURL="http://127.0.0.1:1/snap.jpg"/>)"
    R"(</cams><emails recovery="owner@example.org" smtp="127.0.0.1" port="3e9" from="d@example.org"/>)"
    R"(</LumivantaAlarm>)";

// Members are built in the order they are declared, and each takes an earlier one: installed and
// context take state, router takes context. Moving state or context down would pass on an object
// not yet built.
struct Mobile {
  LumivantaModule::State state;
  LumivantaModule::ScopedModule installed{state};
  mobile::MobileContext context{state, Hooks()};
  mobile::MobileRouter router{context};

  Mobile() {
    // The preferences file lies below the scratch home, so this call comes before the preferences
    // are read and written.
    fuzzsupport::ScratchHome();
    KTRModule::InnitiatePrefs();
    KTRModule::SetPrefsValue("dpw", "admin-pw");
    KTRModule::SetPrefsValue("apw", "alarm-pw");
    KTRModule::SetPrefsValue("pw", "user pw");
    KTRModule::SetPrefsValue("ipalarm", "1");
    state.LumivantaLightXML = xml::Document::Parse(kLights);
    state.AlarmXML = xml::Document::Parse(kAlarm);
    context.timings = {std::chrono::microseconds(1), std::chrono::microseconds(1),
                       std::chrono::milliseconds(1), std::chrono::microseconds(1)};
  }

  // Static because it runs while context is being built, before the constructor's body. The hooks
  // do nothing: no mail leaves, no light changes, and AdminEntry leaves the response as it got it.
  static mobile::MobileHooks Hooks() {
    mobile::MobileHooks hooks;
    hooks.SendMail = [](platform::SmtpServer, platform::MailMessage) {};
    hooks.SetLightSetting = [](const std::string&, double, bool) {};
    hooks.set_auto_manual = [](const xml::Node&, const std::string&) {};
    hooks.AdminEntry = [](const platform::HttpServerRequest&, platform::HttpServerResponse&,
                          const std::string&) {};
    return hooks;
  }
};

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

platform::HttpServerRequest ReadRequest(std::string_view input) {
  platform::HttpServerRequest request;
  request.remote_address = "10.77.0.5";
  // Without a blank line head_end is npos: the whole input is the head and the body stays empty,
  // which makes the request a GET.
  const std::size_t head_end = input.find("\n\n");
  const std::string_view head = input.substr(0, head_end);
  request.body = head_end == std::string_view::npos ? "" : std::string(input.substr(head_end + 2));
  request.method = request.body.empty() ? "GET" : "POST";
  // Only LF separates lines, so a CR can stay inside the target or a header value and reach the
  // router.
  const auto lines = fuzzsupport::Pieces(head, "\n");
  const std::string_view target = lines.front();
  const std::size_t question = target.find('?');
  request.path =
      std::string(target.substr(target.starts_with('/') ? 1 : 0,
                                question == std::string_view::npos ? question : question - 1));
  if (question != std::string_view::npos) {
    request.query = platform::ParseUrlEncoded(target.substr(question + 1));
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The first colon and space split the line: "X: a: b" gives the name X and the value "a: b". A
    // line without them is skipped.
    const std::size_t colon = lines[i].find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = lines[i].substr(0, colon), value = lines[i].substr(colon + 2);
    request.headers.emplace(name, value);
    // The name is compared exactly, so a "cookie" line becomes a header but fills no cookies.
    if (name == "Cookie") platform::ParseCookieHeader(value, request.cookies);
  }
  if (request.method == "POST") request.form = platform::ParseUrlEncoded(request.body);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never deleted or reset, so what one request changes is still there for the next, and a failure
  // may depend on earlier inputs.
  static Mobile* mobile = new Mobile;  // one daemon for the whole run
  const platform::HttpServerRequest request =
      ReadRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  platform::HttpServerResponse response;
  // Nothing is caught here: an exception that leaves the router ends the run as a failure.
  mobile->router(request, response);
  for (const auto& [name, value] : response.Headers()) {
    fuzzsupport::Require(!HasLineBreak(name) && !HasLineBreak(value), "line break in a header");
  }
  for (const platform::HttpCookie& cookie : response.Cookies()) {
    // The cookie is checked in its written form. A refusal to write it counts as a failure too,
    // because the router should not have set such a cookie.
    try {
      fuzzsupport::Require(!HasLineBreak(platform::SetCookieHeaderValue(cookie)),
                           "line break in a cookie");
    } catch (const std::invalid_argument&) {
      fuzzsupport::Require(false, "cookie the server refuses to write");
    }
  }
  return 0;
}
