/*
 * Takes each plain HTTP request from its path and login to an answer. Serve holds the module lock
 * while Event_HandleURL finds the route, has CheckLogin set the level, and then runs the page,
 * shows a login page, serves a file or puts the request on hold. A held request comes back through
 * Serve and goes through all these steps again. A false result means the admin entry, which Serve
 * passes on after the lock is released, together with the login token.
 */
#include "mobile/router.h"

#include <array>
#include <chrono>
#include <utility>

#include "mobile/app_version.h"
#include "mobile/hold_allowance.h"
#include "mobile/login_level.h"
#include "mobile/login_pages.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/static_files.h"
#include "mobile/text_format.h"
#include "platform/module_lock.h"

namespace mobile {
namespace {

// Files a browser fetches for the login page itself.
constexpr std::array<std::string_view, 4> kFreeNames{"css.css", "logo.png", "favicon.ico",
                                                     "apple-touch-icon.png"};

// The four names must match as a whole, while under public/ the prefix is enough. At level 0
// Event_HandleURL goes on to the served folder only for a path that passes this test.
bool IsFree(std::string_view path) {
  for (const std::string_view name : kFreeNames) {
    if (EqualsIgnoringCase(path, name)) return true;
  }
  return StartsWithIgnoringCase(path, "public/");
}

// "" and "Lumivanta": the admin entry, the admin redirect after its login, "index.html" or the
// menu page.
bool RootEntry(MobileRequest& page) {
  const std::string& admin = page.Query("admin");
  if (!admin.empty()) {
    if (page.level != 100) {
      p_loginadmin(page);
      return true;
    }
    // The one case that answers false: /?admin=Lumivanta at level 100 leaves the response to the
    // administration interface.
    if (!EqualsIgnoringCase(admin, "redirect")) return false;
    // A 303 makes the browser fetch the new address with GET, so a posted login form is not sent
    // again.
    page.response.status = 303;
    page.response.SetHeader("Location", "/?admin=Lumivanta");
    return true;
  }
  // Only the empty path tries the index file; the path "Lumivanta" goes straight to the menu page.
  if (page.request.path.empty() && ServeRootIndex(page.response, ServedFolder())) return true;
  p_index(page);
  return true;
}

// Wraps a page that always answers.
template <void (*Page)(MobileRequest&)>
bool Answer(MobileRequest& page) {
  Page(page);
  return true;
}

}  // namespace

MobileRouter::MobileRouter(MobileContext& context) : context_(context) {
  routes_ = {
      {{"", "Lumivanta"}, 10, RootEntry},
      {{"moods"}, 10, Answer<p_moods>},
      {{"zones"}, 10, Answer<p_zones>},
      {{"status"}, 10, Answer<P_status>},
      {{"scenarios", "scenarios/", "scenarios?"}, 10, Answer<p_scenarios>},
      {{"dlxml"}, 100, Answer<p_dlxml>},
      {{"campicture"}, 20, Answer<p_get_cam_pic>},
      {{"cameras"}, 20, Answer<p_cameras>},
      {{"login"}, 10, Answer<p_login>},
      {{"logout"}, 10, Answer<p_logout>},
  };
  // The alarm engine's pages exist once it is wired; until then their paths are unknown paths.
  const auto engine_page = [](const auto& hook) {
    // Keeps a reference to the hook inside the context, not a copy, so the hook must stay in place
    // as long as the routes do.
    return [&hook](MobileRequest& page) {
      hook(page.request, page.response);
      return true;
    };
  };
  // The hooks are tested just here, so they must be set before the router is constructed.
  if (context_.hooks.p_alarm)
    routes_.push_back({{"alarm"}, 20, engine_page(context_.hooks.p_alarm)});
  if (context_.hooks.p_TRIGGER) {
    routes_.push_back(
        {{"TRIGGER", "TRIGGER/", "TRIGGER?"}, 10, engine_page(context_.hooks.p_TRIGGER), true});
  }
}

const MobileRouter::Route* MobileRouter::FindRoute(std::string_view path) const {
  for (const Route& route : routes_) {
    for (const std::string_view name : route.paths) {
      if (EqualsIgnoringCase(path, name)) return &route;
    }
  }
  return nullptr;
}

bool MobileRouter::Event_HandleURL(const HttpServerRequest& request, HttpServerResponse& response,
                                   std::string& login, HeldPlace place) {
  response.SetHeader("Server", kServerName);
  response.SetHeader("Connection", "close");
  MobileRequest page{request, response, context_};
  page.held_place = std::move(place);
  // Looked up before the login check, which needs to know whether a camera's address counts on
  // this path. An unknown path gives null and counts as no.
  const Route* route = FindRoute(request.path);
  page.level = CheckLogin(page, route && route->camera_address_counts);
  // A login's, not a camera's by its address alone: the stored cameras come first as stored.
  if (!page.login.empty()) response.MarkLivingLogin();
  // The value is a point on the steady clock in microseconds, not a duration. The hold keeps the
  // request by reference, so the request must live until the hold has run; the place moves into
  // the closure and comes back to Serve with it.
  if (page.password_waits_until_us != 0) {
    const std::chrono::steady_clock::time_point until{
        std::chrono::microseconds(page.password_waits_until_us)};
    response.Hold(until, [this, &request, place = std::move(page.held_place)](
                             HttpServerResponse& held) { Serve(request, held, place); });
    return true;
  }
  if (page.level == 0) {
    if (!IsFree(request.path)) {
      if (!page.Query("admin").empty()) {
        p_loginadmin(page);
      } else {
        p_login(page);
      }
      if (page.password_refused_for.count() > 0) {
        AnswerPastAllowance(response, page.password_refused_for);
      }
      return true;
    }
  } else if (route) {
    // A login that is too low is treated like none: level 10 asking for "cameras", which needs 20,
    // loses its cookie and gets the login page.
    if (page.level < route->least_level) {
      ClearLoginCookie(response);
      p_login(page);
      return true;
    }
    if (route->answer(page)) return true;
    // Event_HandleURL's page ends with this call, so the token is moved out for the administration
    // interface.
    login = std::move(page.login);
    return false;
  }
  // Reached by a free file at level 0, or by a path without a route at a higher level.
  ServeStaticFile(response, ServedFolder(), request.path);
  return true;
}

void MobileRouter::operator()(const HttpServerRequest& request, HttpServerResponse& response) {
  Serve(request, response, {});
}

void MobileRouter::Serve(const HttpServerRequest& request, HttpServerResponse& response,
                         HeldPlace place) {
  bool answered = false;
  std::string login;
  {
    // The inner block ends the lock before AdminEntry is called; widening it would run the
    // administration interface under the module lock.
    platform::ModuleLock lock;
    answered = Event_HandleURL(request, response, login, std::move(place));
  }
  if (answered) return;
  if (context_.hooks.AdminEntry) return context_.hooks.AdminEntry(request, response, login);
  AdminUnavailable(request, response);
}

void AdminUnavailable(const HttpServerRequest&, HttpServerResponse& response) {
  response.status = 503;
  response.SetHeader("Cache-Control", kNoCache);
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetBody(
      "<html><body><p>The administration interface is not available.</p></body></html>");
}

platform::BodyAllowance RouterBodyAllowance(const HttpServerRequest&) {
  platform::BodyAllowance allowance;
  allowance.max_body = kMaxRouterBody;
  return allowance;
}

}  // namespace mobile
