// Every path at every LoginLevel: the answer, its status and its headers.
#include <array>

#include "mobile_fixture.h"
#include "platform/module_lock.h"

namespace mobiletest {
namespace {

// Requests a table of targets at four login levels and compares each answer with the kind the
// table names for that level. ExpectAnswer turns a kind into checks on status, headers, cookies
// and a piece of text that marks the page. The other tests cover what the table can't express:
// posted passwords, hooks installed through MakeRouter, the living-login mark and a start page put
// into the served folder. The table's rows share one cookie per level and run in order, so a row
// that ends a login has to be followed by a new one.
enum class Answer {
  kLogin,       // the user login page
  kAdminLogin,  // the admin login page
  kRefusal,     // the login page, and the login cookie cleared
  kLogout,      // the login page, the cookie cleared, no-cache
  kMenu,
  kMoods,
  kZones,
  kStatus,
  kScenarios,
  kDlxml404,
  kCameras,
  kPicture404,
  kFile,
  kNotFound,  // the served folder's 404 answer
  kRedirect,
  kPassOn,
};

// The index into by_level is also the index into kLevels and the cookies, so all three must keep
// one order. For /cameras, index 1 is level 10 and expects kRefusal, while index 2 is level 20 and
// expects kCameras.
struct RouteCase {
  const char* target;
  std::array<Answer, 4> by_level;  // LoginLevel 0, 10, 20, 100
};

using A = Answer;
// The rows fix some fine distinctions. Page names ignore case, as /MOODS shows, but the file name
// /CSS.css does not find a file. A closing slash is accepted after /scenarios and not after
// /moods. A refusal clears the cookie in the answer but leaves the login itself alive: level 10 is
// refused at /cameras, and its same cookie still gets kLogout, not kLogin, at /logout.
const RouteCase kRoutes[] = {
    {"/", {A::kLogin, A::kMenu, A::kMenu, A::kMenu}},
    {"/Lumivanta", {A::kLogin, A::kMenu, A::kMenu, A::kMenu}},
    {"/lumivanta", {A::kLogin, A::kMenu, A::kMenu, A::kMenu}},
    {"/?admin=redirect", {A::kAdminLogin, A::kAdminLogin, A::kAdminLogin, A::kRedirect}},
    {"/?admin=REDIRECT", {A::kAdminLogin, A::kAdminLogin, A::kAdminLogin, A::kRedirect}},
    {"/?admin=Lumivanta", {A::kAdminLogin, A::kAdminLogin, A::kAdminLogin, A::kPassOn}},
    {"/Lumivanta?admin=OK", {A::kAdminLogin, A::kAdminLogin, A::kAdminLogin, A::kPassOn}},
    {"/MOODS", {A::kLogin, A::kMoods, A::kMoods, A::kMoods}},
    {"/moods/", {A::kLogin, A::kNotFound, A::kNotFound, A::kNotFound}},
    {"/zones", {A::kLogin, A::kZones, A::kZones, A::kZones}},
    {"/zones?admin=x", {A::kAdminLogin, A::kZones, A::kZones, A::kZones}},
    {"/status", {A::kLogin, A::kStatus, A::kStatus, A::kStatus}},
    {"/scenarios", {A::kLogin, A::kScenarios, A::kScenarios, A::kScenarios}},
    {"/scenarios/", {A::kLogin, A::kScenarios, A::kScenarios, A::kScenarios}},
    {"/alarm", {A::kLogin, A::kNotFound, A::kNotFound, A::kNotFound}},
    {"/TRIGGER", {A::kLogin, A::kNotFound, A::kNotFound, A::kNotFound}},
    {"/dlxml", {A::kLogin, A::kRefusal, A::kRefusal, A::kDlxml404}},
    {"/cameras", {A::kLogin, A::kRefusal, A::kCameras, A::kCameras}},
    {"/campicture?cam=7", {A::kLogin, A::kRefusal, A::kPicture404, A::kPicture404}},
    {"/login", {A::kLogin, A::kLogin, A::kLogin, A::kLogin}},
    {"/logout", {A::kLogin, A::kLogout, A::kLogout, A::kLogout}},
    {"/logo.png", {A::kFile, A::kFile, A::kFile, A::kFile}},
    {"/logo.png?x=1", {A::kFile, A::kFile, A::kFile, A::kFile}},
    {"/CSS.css", {A::kNotFound, A::kNotFound, A::kNotFound, A::kNotFound}},
    {"/public/a.png", {A::kFile, A::kFile, A::kFile, A::kFile}},
    {"/public", {A::kLogin, A::kNotFound, A::kNotFound, A::kNotFound}},
    {"/README", {A::kLogin, A::kFile, A::kFile, A::kFile}},
    {"/nothing.html", {A::kLogin, A::kNotFound, A::kNotFound, A::kNotFound}},
};

// Level 0 goes through CookieFor like the others, so its rows send whatever that returns for a
// client without rights.
constexpr std::array<std::int64_t, 4> kLevels{0, 10, 20, 100};
constexpr const char* kNoCache = "no-cache, no-store, must-revalidate";
constexpr const char* kHtml = "text/html; charset=utf-8";

// A browser replaces a stored cookie only when name, domain and path all agree, so an empty value
// under another path or with a domain would leave the old cookie in place. That is why all four
// are compared.
bool Cleared(const platform::HttpServerResponse& response) {
  for (const auto& cookie : response.Cookies()) {
    if (cookie.name == "lvn4" && cookie.value.empty() && cookie.domain.empty() &&
        cookie.path == "/") {
      return true;
    }
  }
  return false;
}

void ExpectAnswer(const platform::HttpServerResponse& r, Answer answer) {
  const std::string& body = r.Body();
  EXPECT_EQ(r.Header("Server"), "Lumivanta Daemon 2.2.2");
  EXPECT_EQ(r.Header("Connection"), "close");
  // The kinds left out here bring their own status and headers, which the switch below checks. All
  // the others are pages with status 200 that must not be cached.
  const bool page = answer != A::kFile && answer != A::kNotFound && answer != A::kRedirect &&
                    answer != A::kPassOn && answer != A::kDlxml404 && answer != A::kPicture404;
  if (page) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Cache-Control"), kNoCache);
    EXPECT_EQ(r.Header("Content-Type"), kHtml);
  }
  // A refusal and a logout show the same form as a missing login; what sets them apart is the
  // cleared cookie checked next.
  const bool login = answer == A::kLogin || answer == A::kRefusal || answer == A::kLogout;
  if (login) {
    EXPECT_TRUE(Contains(body, "action=\"/\" method=\"post\">Password:")) << body;
  }
  // Compared in both directions: the test also fails when an answer clears the cookie although its
  // kind should leave it alone.
  EXPECT_EQ(Cleared(r), answer == A::kRefusal || answer == A::kLogout);
  switch (answer) {
    case A::kAdminLogin:
      EXPECT_TRUE(Contains(body, "action=\"/?admin=redirect\"")) << body;
      break;
    case A::kMenu:
      EXPECT_TRUE(Contains(body, "id=\"logout\"><h2>Log Out</h2>"));
      break;
    case A::kMoods:
      EXPECT_TRUE(Contains(body, "id=\"l10\""));
      break;
    case A::kZones:
      EXPECT_TRUE(Contains(body, "/moods?zone=Z-1"));
      break;
    case A::kStatus:
      EXPECT_TRUE(Contains(body, "Total energy consumption"));
      break;
    case A::kScenarios:
      EXPECT_TRUE(Contains(body, "/scenarios?play=S-1"));
      break;
    case A::kCameras:
      EXPECT_TRUE(Contains(body, "/campicture?cam=0"));
      break;
    // This 404 has a body of its own, without the heading and daemon name that the other 404
    // answers carry.
    case A::kDlxml404:
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(body, "<html><body><p>404: File Not Found</p></body></html>");
      break;
    case A::kPicture404:
    case A::kNotFound:
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.Header("Content-Type"), "text/html");
      EXPECT_EQ(body,
                "<html><body><h1>404 - File Not Found</h1><hr><p><i>Lumivanta Daemon "
                "2.2.2</i></p></body></html>");
      break;
    case A::kFile:
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(r.HasFile());
      EXPECT_EQ(r.Header("Cache-control"), "max-age=3600");
      break;
    case A::kRedirect:
      EXPECT_EQ(r.status, 303);
      EXPECT_EQ(r.Header("Location"), "/?admin=Lumivanta");
      EXPECT_EQ(body, "");
      break;
    // With the table's router the admin entry answers 503. Once an AdminEntry hook is installed,
    // the same target returns the hook's page, as a later test shows.
    case A::kPassOn:
      EXPECT_EQ(r.status, 503);
      EXPECT_TRUE(Contains(body, "administration interface is not available"));
      break;
    // kLogin, kRefusal and kLogout end here, their checks being done above the switch.
    default:
      break;
  }
}

class RouterTest : public MobileFixture {};

TEST_F(RouterTest, EveryPathAtEveryLevel) {
  std::array<std::string, 4> cookies;
  // The cookies are made once, before the first row, so the table also shows that a login lasts
  // over many requests.
  for (std::size_t i = 0; i < kLevels.size(); ++i) cookies[i] = CookieFor(kLevels[i]);
  for (const RouteCase& route : kRoutes) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
      SCOPED_TRACE(std::string(route.target) + " at level " + std::to_string(kLevels[i]));
      Options options;
      options.cookie = cookies[i];
      ExpectAnswer(Request(route.target, options), route.by_level[i]);
      // A logout ends the login: the rows after it need a new one.
      if (route.by_level[i] == A::kLogout) cookies[i] = CookieFor(kLevels[i]);
    }
  }
}

TEST_F(RouterTest, AdminLoginPostAnswersTheRedirectWithTheCookie) {
  Options options;
  options.body = std::string("pw=") + kAdminPw;
  const auto response = Request("/?admin=redirect", options);
  EXPECT_EQ(response.status, 303);
  EXPECT_FALSE(CookieOf(response).empty());
  // The alarm password opens a login at the plain root but not at the admin entry, which answers
  // with its own form again.
  options.body = std::string("pw=") + kAlarmPw;
  EXPECT_TRUE(Contains(Request("/?admin=redirect", options).Body(), "?admin=redirect"));
}

// The entry learns which login let it in, whether the cookie held it or the request opened it.
TEST_F(RouterTest, AdminEntryGoesToTheAdministrationInterfaceWithoutTheModuleLock) {
  // Starts as true so that the check below also fails if the hook never runs.
  bool locked = true;
  std::string login;
  // The hook writes to this test's locals by reference, so no request may reach this router after
  // the test body ends.
  MakeRouter([&](mobile::MobileHooks& hooks) {
    hooks.AdminEntry = [&](const platform::HttpServerRequest&, platform::HttpServerResponse& r,
                           const std::string& opened_by) {
      locked = platform::ModuleLock::HeldByThisThread();
      login = opened_by;
      r.SetBody("admin page");
    };
  });
  Options options;
  options.cookie = CookieFor(100);
  EXPECT_EQ(Request("/?admin=Lumivanta", options).Body(), "admin page");
  EXPECT_FALSE(locked);
  EXPECT_EQ(login, options.cookie);

  // No cookie is sent here: the posted password opens the login during this very request, and the
  // hook must be given the same value that the answer then sets as a cookie.
  Options posting;
  posting.body = std::string("pw=") + kAdminPw;
  const auto answer = Request("/?admin=Lumivanta", posting);
  EXPECT_EQ(answer.Body(), "admin page");
  EXPECT_EQ(login, CookieOf(answer));
  // Posting the password opens a second login; it does not hand out the one opened above.
  EXPECT_NE(login, options.cookie);
}

// Only a living login marks its answer, whose address then comes first for a month: a right
// password or a living login's cookie; never a wrong password, an ended login or none at all.
TEST_F(RouterTest, OnlyALivingLoginMarksItsAnswer) {
  // The options keep the cookie's text after the logout, so the table can send a value that was
  // once valid and no longer is.
  Options ended{.cookie = CookieFor(10)};
  Request("/logout", ended);
  const struct {
    const char* what;
    std::string target;
    Options options;
    bool marked;
  } kCases[] = {
      {"no login", "/", {}, false},
      {"a wrong password", "/", {.body = "pw=wrong"}, false},
      {"a wrong password at the admin entry", "/?admin=redirect", {.body = "pw=wrong"}, false},
      {"an empty password", "/", {.body = "pw="}, false},
      {"an ended login's cookie", "/", ended, false},
      {"a cookie never given", "/", {.cookie = "0123456789ABCDEF0123456789ABCDEF"}, false},
      {"a right password", "/", {.body = std::string("pw=") + kAlarmPw}, true},
      {"a right password at the admin entry",
       "/?admin=redirect",
       {.body = std::string("pw=") + kAdminPw},
       true},
      {"a living login's cookie", "/", {.cookie = CookieFor(20)}, true},
  };
  // Each case is a separate request, and only its own cookie or password may decide the mark. A
  // mark that stuck to the client's address would show up as a failure in a later unmarked row.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Request(c.target, c.options).LivingLogin(), c.marked);
  }
}

TEST_F(RouterTest, RootServesIndexHtmlForADayAndByNameForAnHour) {
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the first request.
  std::ofstream(www_ / "index.html") << "<p>own start page</p>";
  Options options;
  options.cookie = CookieFor(10);
  const auto root = Request("/", options);
  EXPECT_TRUE(root.HasFile());
  EXPECT_EQ(root.Header("Cache-control"), "max-age=86400");
  EXPECT_EQ(root.Header("Content-Type"), "text/html");
  EXPECT_EQ(Request("/index.html", options).Header("Cache-control"), "max-age=3600");
  // The page's own address still gives the built-in menu; index.html replaces it at the root only.
  EXPECT_TRUE(Contains(Request("/Lumivanta", options).Body(), "id=\"moods\""));
}

TEST_F(RouterTest, WiredAlarmPagesNeedTheirLevelAndCameraAddressCountsOnTheTriggerOnly) {
  // Each hook adds its name when it runs, so the list shows which requests got past the router's
  // checks and in what order.
  std::vector<std::string> reached;
  MakeRouter([&](mobile::MobileHooks& hooks) {
    hooks.p_alarm = [&](const platform::HttpServerRequest&, platform::HttpServerResponse& r) {
      reached.push_back("alarm");
      r.SetBody("alarm page");
    };
    hooks.p_TRIGGER = [&](const platform::HttpServerRequest&, platform::HttpServerResponse& r) {
      reached.push_back("trigger");
      r.SetBody("<html><body><p>OK!</p></body></html>");
    };
  });
  Options user;
  user.cookie = CookieFor(10);
  // Level 10 is too low for this page: the answer clears the cookie and the hook is not called.
  EXPECT_TRUE(Cleared(Request("/alarm", user)));
  Options alarm;
  alarm.cookie = CookieFor(20);
  EXPECT_EQ(Request("/alarm", alarm).Body(), "alarm page");

  // No cookie is set, so the address alone has to open the trigger.
  Options camera;
  camera.remote = kCameraIp;
  const auto triggered = Request("/TRIGGER", camera);
  EXPECT_EQ(triggered.Body(), "<html><body><p>OK!</p></body></html>");
  // A login's page shows a living login, whose address then comes first; a camera's address comes
  // first as stored, and is no login.
  EXPECT_FALSE(triggered.LivingLogin());
  EXPECT_TRUE(Request("/alarm", alarm).LivingLogin());
  // Lower case and a closing slash lead to the same hook.
  EXPECT_EQ(Request("/trigger/", camera).Body(), "<html><body><p>OK!</p></body></html>");
  // Elsewhere a camera's address is an ordinary client.
  for (const char* path : {"/alarm", "/cameras", "/campicture", "/status", "/"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Contains(Request(path, camera).Body(), "name=\"pw\"")) << path;
  }
  Options stranger;
  stranger.remote = "10.77.0.8";
  EXPECT_TRUE(Contains(Request("/TRIGGER", stranger).Body(), "name=\"pw\""));
  // Exactly four calls: the alarm page, the trigger, the alarm page again for its living-login
  // mark, and /trigger/. The refused level 10 login, the camera's five other paths and the
  // stranger must have added nothing.
  EXPECT_EQ(reached, (std::vector<std::string>{"alarm", "trigger", "alarm", "trigger"}));
}

}  // namespace
}  // namespace mobiletest
