// The administration pages and the logins that opened them, wired as the daemon wires them: the
// request router's logins, its admin entry and the real daemon settings panel. Every way a login
// ends also ends the admin pages it opened; the page that saves a new admin password stays open.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "admin/daemon/daemon_settings_fixture.h"
#include "app/admin_logins.h"
#include "app/stored_logins_first.h"
#include "mobile/login_level.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "ui/platform_binding.h"

namespace apptest {
namespace {

constexpr const char* kAdminPassword = "admin-pw";
constexpr const char* kUserPassword = "user-pw";

// A browser: its address, the address the remote-access tunnel names for it in X-Real-IP (on a
// connection from loopback) and its name, as a login binds them; and whether it came over HTTPS.
struct Client {
  Client(std::string address, std::string agent, std::string real_ip = "", bool https = false)
      : address(std::move(address)),
        agent(std::move(agent)),
        real_ip(std::move(real_ip)),
        https(https) {}
  std::string address;
  std::string agent;
  std::string real_ip;
  bool https;
};
const Client kOwner{"10.77.0.5", "Browser/1"};
const Client kOther{"10.77.0.6", "Browser/1"};
const Client kOtherOverHttps{"10.77.0.6", "Browser/1", "", true};
const Client kPhone{"10.77.0.7", "Phone/2"};

class AdminLoginsTest : public admintest::DaemonSettingsTest {
 public:  // the cases' tables reach it through references
  AdminLoginsTest() {
    SetPref("dpw", kAdminPassword);
    SetPref("pw", kUserPassword);
    mobile::MobileHooks hooks;
    hooks.AdminEntry = [this](const platform::HttpServerRequest& request,
                              platform::HttpServerResponse& response, const std::string& login) {
      ui::ToPlatform(admin::OpenAdminSession(host, ui::FromPlatform(request), services, login),
                     response);
    };
    hooks.LoginEnded = [this](const std::string& login) { host.EndSessionsOf(login); };
    hooks.SendMail = [](platform::SmtpServer, platform::MailMessage) {};
    context_ = std::make_unique<mobile::MobileContext>(module, std::move(hooks));
    router_ = std::make_unique<mobile::MobileRouter>(*context_);
    app::TieAdminSessionsToLogins(*context_, host, *services);
  }

  ~AdminLoginsTest() override { host.EndAll(); }

  platform::HttpServerResponse Request(const std::string& path, const Client& client,
                                       const std::string& cookie = "",
                                       const std::string& body = "") {
    platform::HttpServerRequest request;
    const std::size_t question = path.find('?');
    request.path = path.substr(1, question == std::string::npos ? std::string::npos : question - 1);
    if (question != std::string::npos)
      request.query = platform::ParseUrlEncoded(path.substr(question + 1));
    request.method = body.empty() ? "GET" : "POST";
    request.body = body;
    request.headers["User-Agent"] = client.agent;
    if (!client.real_ip.empty()) request.headers["X-Real-IP"] = client.real_ip;
    if (!cookie.empty()) request.cookies[mobile::kLoginCookie] = cookie;
    request.remote_address = client.address;
    request.secure = client.https;
    platform::HttpServerResponse response;
    (*router_)(request, response);
    return response;
  }

  static std::string CookieOf(const std::vector<platform::HttpCookie>& cookies) {
    for (const auto& cookie : cookies)
      if (cookie.name == mobile::kLoginCookie) return cookie.value;
    return "";
  }
  static std::string CookieOf(const std::vector<ui::ResponseCookie>& cookies) {
    for (const auto& cookie : cookies)
      if (cookie.name == mobile::kLoginCookie) return cookie.value;
    return "";
  }

  std::string LogIn(const std::string& password, const Client& client) {
    return CookieOf(Request("/", client, "", "pw=" + password).Cookies());
  }
  // Whether the login cookie still lets its client in: the menu, not the login form.
  bool LetsIn(const std::string& cookie, const Client& client) {
    return Request("/", client, cookie).Body().find("name=\"pw\"") == std::string::npos;
  }

  // The admin page the cookie opens: its session, shown by the browser.
  std::shared_ptr<Session> AdminPage(const std::string& cookie, const Client& client) {
    const platform::HttpServerResponse page = Request("/?admin=1", client, cookie);
    for (const auto& set : page.Cookies()) {
      if (set.name != "lvsid") continue;
      auto session = std::dynamic_pointer_cast<Session>(host.FindSession(set.value));
      As(client);
      browser.Event(Page(*session), "sh");
      return session;
    }
    return nullptr;
  }

  void As(const Client& client) {
    browser.remote_address = client.address;
    browser.real_ip = client.real_ip;
    browser.user_agent = client.agent;
  }

  int Ping(const Session& session, const Client& client) {
    ui::HttpRequest r;
    r.method = "POST";
    r.path = "/ui/ping";
    r.remote_address = client.address;
    r.secure = client.https;
    if (!client.real_ip.empty()) r.headers.emplace("x-real-ip", client.real_ip);
    r.headers.emplace("user-agent", client.agent);
    r.headers.emplace(ui::kTokenHeader, session.PageToken());
    r.cookies["lvsid"] = session.Identifier();
    ui::HttpResponse answer;
    host.Handle(r, answer);
    return answer.status;
  }

  // Sets a new admin password in the daemon settings panel of `session`; the login cookie the
  // answer carries, "" when none. It is Secure when the page came over HTTPS, and only then.
  std::string SaveAdminPassword(Session& session, const Client& client,
                                const std::string& password) {
    As(client);
    browser.Click(Page(session).ImageView2);
    admin::MDSettings& panel = *session.MyMDSettings;
    browser.Type(panel.dpw, password);
    browser.Type(panel.dpw1, password);
    browser.Click(panel.Button1);
    for (const auto& cookie : browser.LastAnswer().cookies) {
      if (cookie.name == mobile::kLoginCookie) {
        EXPECT_EQ(cookie.secure, client.https);
      }
    }
    return CookieOf(browser.LastAnswer().cookies);
  }

  admin::AdminServices& Services() { return *services; }

  std::unique_ptr<mobile::MobileContext> context_;
  std::unique_ptr<mobile::MobileRouter> router_;
  // The logins of a case: two admins and a user; the page of the second admin; the cookie the
  // page that saved a new admin password was given.
  std::string owner_, other_, user_, saved_cookie_;
  std::shared_ptr<Session> other_page_;
};

// Each way a login ends: its cookie lets no one in any more, and every admin page it opened ends;
// the other logins and their pages go on. The page that saved a new admin password moves onto a
// fresh login and goes on, with the new cookie.
TEST_F(AdminLoginsTest, EveryWayALoginEndsEndsItsAdminPages) {
  struct Ending {
    const char* what;
    std::function<void(AdminLoginsTest&)> end;
    bool owner_ends, other_ends, user_ends;
  };
  const Ending kEndings[] = {
      {"logout", [](AdminLoginsTest& t) { t.Request("/logout", kOwner, t.owner_); }, true, false,
       false},
      {"a new admin password set from another page",
       [](AdminLoginsTest& t) {
         t.saved_cookie_ = t.SaveAdminPassword(*t.other_page_, kOther, "new-admin-pw");
       },
       true, false, false},
      {"a new admin password set from another page over HTTPS",
       [](AdminLoginsTest& t) {
         t.other_page_ = t.AdminPage(t.other_, kOtherOverHttps);
         t.saved_cookie_ = t.SaveAdminPassword(*t.other_page_, kOtherOverHttps, "new-admin-pw");
       },
       true, false, false},
      {"a new user password",
       [](AdminLoginsTest& t) {
         platform::ModuleLock lock;
         KTRModule::SetPrefsValue("pw", "new-user-pw");
         t.Services().PasswordStored();
       },
       false, false, true},
      {"a new salt",
       [](AdminLoginsTest&) {
         platform::ModuleLock lock;
         KTRModule::SetPrefsValue(mobile::kLoginSaltKey, "another salt");
       },
       true, true, true},
      {"pushed out by newer logins of its level",
       [](AdminLoginsTest& t) {
         // The other client's own login is the newest but one: it stays.
         for (std::size_t i = 0; i + 1 < mobile::LoginStore::kMaxLoginsPerLevel; ++i)
           t.LogIn(kAdminPassword, kPhone);
       },
       true, false, false},
  };
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.what);
    host.EndAll();
    SetPref("dpw", kAdminPassword);
    SetPref("pw", kUserPassword);
    SetPref(mobile::kLoginSaltKey, "");
    owner_ = LogIn(kAdminPassword, kOwner);
    other_ = LogIn(kAdminPassword, kOther);
    user_ = LogIn(kUserPassword, kPhone);
    ASSERT_FALSE(owner_.empty());
    auto owner_pages = std::vector{AdminPage(owner_, kOwner), AdminPage(owner_, kOwner)};
    other_page_ = AdminPage(other_, kOther);
    ASSERT_TRUE(owner_pages[0] && owner_pages[1] && other_page_);
    saved_cookie_.clear();

    ending.end(*this);
    context_->Logins();  // as the next request would

    EXPECT_EQ(LetsIn(owner_, kOwner), !ending.owner_ends);
    EXPECT_EQ(LetsIn(user_, kPhone), !ending.user_ends);
    for (const auto& page : owner_pages)
      EXPECT_EQ(Ping(*page, kOwner), ending.owner_ends ? 410 : 200);
    if (saved_cookie_.empty()) {
      EXPECT_EQ(LetsIn(other_, kOther), !ending.other_ends);
      EXPECT_EQ(Ping(*other_page_, kOther), ending.other_ends ? 410 : 200);
    } else {
      // The page that saved the password: its old cookie is gone with the old password, its
      // page goes on, and the cookie it was given opens the admin page again.
      EXPECT_FALSE(LetsIn(other_, kOther));
      EXPECT_EQ(Ping(*other_page_, kOther), 200);
      EXPECT_EQ(browser.Click(Page(*other_page_).ImageView2)["status"], 200);
      EXPECT_TRUE(LetsIn(saved_cookie_, kOther));
      EXPECT_TRUE(AdminPage(saved_cookie_, kOther));
      EXPECT_FALSE(LetsIn(saved_cookie_, kOwner));
      EXPECT_EQ(Pref("dpw"), "new-admin-pw");
      // Its address stays known across a restart, by the fresh login.
      bool known = false;
      app::StoredLoginsFirst(*context_, [&known](const std::string& address, auto) {
        known = known || address == kOther.address;
      });
      EXPECT_TRUE(known);
    }
  }
}

// An admin page that outlived its login's end cannot set a password of its own: its event is
// refused before any handler runs.
TEST_F(AdminLoginsTest, AnEndedPageCannotSetAPasswordOfItsOwn) {
  owner_ = LogIn(kAdminPassword, kOwner);
  other_ = LogIn(kAdminPassword, kOther);
  auto owner_page = AdminPage(owner_, kOwner);
  auto other_page = AdminPage(other_, kOther);
  // Both panels are open before either saves.
  As(kOwner);
  browser.Click(Page(*owner_page).ImageView2);
  ASSERT_FALSE(SaveAdminPassword(*other_page, kOther, "owners-choice").empty());
  As(kOwner);
  admin::MDSettings& panel = *owner_page->MyMDSettings;
  const std::string save = panel.Button1.Id();
  // Refused, the page has ended and its panel with it.
  EXPECT_EQ(browser.Type(panel.dpw, "intruders-choice")["status"], 410);
  EXPECT_EQ(browser.Post(*owner_page, {{"id", save}, {"type", "ac"}})["status"], 410);
  EXPECT_EQ(Pref("dpw"), "owners-choice");
}

// A page answers only the client its login is bound to: through the remote-access tunnel (a
// connection from loopback) that includes the address the tunnel names. Another client is
// refused and the page goes on.
TEST_F(AdminLoginsTest, APageAnswersOnlyTheClientOfItsLogin) {
  const Client tunnel{"127.0.0.1", "Browser/1", "198.51.100.7"};
  const struct {
    const char* what;
    Client owner, other;
  } kCases[] = {
      {"another address at home", kOwner, kOther},
      {"another address through the tunnel", tunnel, {"127.0.0.1", "Browser/1", "198.51.100.8"}},
      {"the tunnel without its header", tunnel, {"127.0.0.1", "Browser/1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto page = AdminPage(LogIn(kAdminPassword, c.owner), c.owner);
    ASSERT_TRUE(page);
    EXPECT_EQ(Ping(*page, c.owner), 200);
    EXPECT_EQ(Ping(*page, c.other), 403);
    As(c.other);
    EXPECT_EQ(browser.Click(Page(*page).ImageView2)["status"], 403);
    EXPECT_EQ(Ping(*page, c.owner), 200);
    As(c.owner);
    EXPECT_EQ(browser.Click(Page(*page).ImageView2)["status"], 200);
  }
}

}  // namespace
}  // namespace apptest
