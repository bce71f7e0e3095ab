// A session answers only the client whose login opened it, and only while that login lives;
// every toolkit request is checked from its head, before its body is read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/module_lock.h"
#include "ui/web_file.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

constexpr const char* kOwner = "10.77.0.5";
constexpr const char* kBrowser = "Browser/1";

// Who sends a request, as the login binding sees it.
struct Client {
  std::string address = kOwner;
  std::string agent = kBrowser;
};

class SessionLoginsTest : public UiTest {
 protected:
  SessionLoginsTest() {
    host_.SetLoginChecks(
        {[](const ui::HttpRequest& r) { return r.remote_address + "|" + r.Header("user-agent"); },
         [this](const std::string& login, const std::string& client) {
           EXPECT_TRUE(platform::ModuleLock::HeldByThisThread());
           ++login_checks_;
           return living_.contains(login + "@" + client);
         }});
    living_.insert(std::string("L1@") + kOwner + "|" + kBrowser);
    browser_.remote_address = kOwner;
    browser_.user_agent = kBrowser;
    session_ = OpenBy("L1", Client{});
  }

  std::shared_ptr<TestSession> OpenBy(const std::string& login, const Client& client) {
    std::shared_ptr<TestSession> made;
    host_.OpenSession(
        Request("GET", "/", client),
        [&] {
          made = std::make_shared<TestSession>();
          made->build = [this, raw = made.get()](ui::Page& page) {
            auto button = std::make_shared<ui::Button>(&page);
            button->SetCaption("Go");
            button->Action = [this, raw] {
              ++actions_;
              if (on_action_) on_action_(*raw);
            };
            buttons_.push_back(button);
          };
          made->on_ending = [this] { ++endings_; };
          return made;
        },
        login);
    made->GetPage();
    return made;
  }

  static ui::HttpRequest Request(const std::string& method, const std::string& path,
                                 const Client& client) {
    ui::HttpRequest r;
    r.method = method;
    r.path = path;
    r.remote_address = client.address;
    if (!client.agent.empty()) r.headers.emplace("user-agent", client.agent);
    r.headers.emplace("host", "10.77.0.1:8080");
    return r;
  }
  ui::HttpRequest SessionRequest(const std::string& path, const Client& client,
                                 const std::string& token) {
    ui::HttpRequest r = Request("POST", path, client);
    r.cookies["lvsid"] = session_->Identifier();
    if (!token.empty()) r.headers.emplace(ui::kTokenHeader, token);
    return r;
  }

  int Ping(const Client& client = {}) { return Send(SessionRequest("/ui/ping", client, Token())); }
  int Press(const Client& client = {}) {
    ui::HttpRequest r = SessionRequest("/ui/event", client, Token());
    r.body = nlohmann::json({{"ev", Ev(*buttons_.at(0), "ac")}}).dump();
    return Send(r);
  }
  int Send(const ui::HttpRequest& r) {
    ui::HttpResponse answer;
    host_.Handle(r, answer);
    return answer.status;
  }
  std::string Token() const { return session_->PageToken(); }

  void EndLogin() {
    platform::ModuleLock lock;
    living_.clear();
  }

  // A press whose head is checked while the login lives and that then waits for the session's
  // turn, which an earlier press of the page holds until the login has ended. The waiting press's
  // status.
  int PressThatWaitsForTheTurn() {
    std::atomic<int> waiting_status{0};
    std::thread waiting;
    bool earlier = true;
    on_action_ = [&](TestSession&) {
      if (!std::exchange(earlier, false)) return;
      const int checks = login_checks_;
      waiting = std::thread([&] { waiting_status = Press(); });
      // The module lock is given up meanwhile, so that the waiting press's head is checked.
      EXPECT_TRUE(
          platform::WaitUntil([&] { return login_checks_ > checks; }, std::chrono::seconds(30)));
      living_.clear();
    };
    EXPECT_EQ(Press(), 200);
    waiting.join();
    on_action_ = nullptr;
    EXPECT_EQ(actions_, 1);  // the earlier press's own
    actions_ = 0;
    return waiting_status;
  }

  std::set<std::string> living_;  // read under the module lock
  std::atomic<int> login_checks_{0};
  std::shared_ptr<TestSession> session_;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
  std::function<void(TestSession&)> on_action_;
  int actions_ = 0;
  int endings_ = 0;
};

// Copies of the session cookie and the page token are of no use to another client, and do not
// disturb the owner's page.
TEST_F(SessionLoginsTest, AnotherClientIsRefusedAndTheSessionGoesOn) {
  const struct {
    const char* what;
    Client client;
  } kOthers[] = {
      {"another address", {"10.77.0.2", kBrowser}},
      {"another browser", {kOwner, "Other/2"}},
      {"no browser name", {kOwner, ""}},
  };
  for (const auto& other : kOthers) {
    SCOPED_TRACE(other.what);
    EXPECT_EQ(Ping(other.client), 403);
    EXPECT_EQ(Press(other.client), 403);
    EXPECT_EQ(host_.CheckHead(SessionRequest("/ui/event", other.client, Token())).refuse, 403);
    ui::HttpRequest download = SessionRequest("/ui/file/x", other.client, "");
    download.method = "GET";
    EXPECT_EQ(Send(download), 403);
  }
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(endings_, 0);
  EXPECT_EQ(Ping(), 200);
  EXPECT_EQ(Press(), 200);
  EXPECT_EQ(actions_, 1);
}

// A login that ends (logout, a new password, expiry, pushed out) ends its sessions: their views
// close and save, and their next request finds them gone; so does a post that was let in while
// the login lived and waited for its turn while it ended.
TEST_F(SessionLoginsTest, ASessionEndsWithItsLogin) {
  const struct {
    const char* what;
    std::function<int()> next;  // ends the login, then sends the next request
  } kNext[] = {
      {"heartbeat",
       [this] {
         EndLogin();
         return Ping();
       }},
      {"event",
       [this] {
         EndLogin();
         return Press();
       }},
      {"head of an event",
       [this] {
         EndLogin();
         return host_.CheckHead(SessionRequest("/ui/event", {}, Token())).refuse;
       }},
      {"the sweep",
       [this] {
         EndLogin();
         host_.Sweep();
         return Ping();
       }},
      {"event that waited for the session's turn", [this] { return PressThatWaitsForTheTurn(); }},
  };
  for (const auto& next : kNext) {
    SCOPED_TRACE(next.what);
    host_.EndAll();
    session_ = OpenBy("L1", Client{});
    endings_ = 0;
    EXPECT_EQ(Ping(), 200);
    EXPECT_EQ(next.next(), 410);
    EXPECT_TRUE(session_->Ended());
    EXPECT_EQ(endings_, 1);
    EXPECT_EQ(Ping(), 410);
    living_.insert(std::string("L1@") + kOwner + "|" + kBrowser);
  }
  EXPECT_EQ(actions_, 0);
}

// The head of a request decides what its body may be, before a byte of it is read, and whether
// its connection serves the living login: only the page's own posts do, which a full server then
// gives up last.
TEST_F(SessionLoginsTest, TheHeadDecidesWhatTheBodyMayBe) {
  const auto head = [&](const std::string& method, const std::string& path,
                        const std::string& token, const std::string& type = "",
                        const Client& client = {}) {
    ui::HttpRequest r = SessionRequest(path, client, token);
    r.method = method;
    if (!type.empty()) r.headers.emplace("content-type", type);
    return host_.CheckHead(r);
  };
  const std::string token = Token();
  const auto upload = head("POST", "/ui/event", token, "multipart/form-data; boundary=x");
  EXPECT_EQ(upload.refuse, 0);
  EXPECT_TRUE(upload.uploads);
  EXPECT_EQ(upload.max_body, std::numeric_limits<std::size_t>::max());
  EXPECT_TRUE(upload.serves_login);
  const Client elsewhere{"10.77.0.6", kBrowser};
  const struct {
    const char* what;
    platform::BodyAllowance limit;
    int refuse;
    std::size_t max_body;
    bool serves_login = false;
  } kCases[] = {
      {"an event", head("POST", "/ui/event", token, "application/json"), 0, ui::kMaxEventPost,
       true},
      {"a heartbeat", head("POST", "/ui/ping", token), 0, ui::kMaxPlainPost, true},
      {"the script", head("GET", "/ui/lv-ui.js", ""), 0, ui::kMaxPlainPost},
      {"an event without the token", head("POST", "/ui/event", ""), 403, 0},
      {"an event with another page's token", head("POST", "/ui/event", "forged"), 403, 0},
      {"an upload without the token",
       head("POST", "/ui/event", "", "multipart/form-data; boundary=x"), 403, 0},
      {"a heartbeat without the token", head("POST", "/ui/ping", ""), 403, 0},
      {"a heartbeat with the cookie and token from another client",
       head("POST", "/ui/ping", token, "", elsewhere), 403, 0},
      {"an upload with the cookie and token from another client",
       head("POST", "/ui/event", token, "multipart/form-data; boundary=x", elsewhere), 403, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.limit.refuse, c.refuse);
    EXPECT_EQ(c.limit.max_body, c.max_body);
    EXPECT_FALSE(c.limit.uploads);
    EXPECT_EQ(c.limit.serves_login, c.serves_login);
  }
  ui::HttpRequest stranger = Request("POST", "/ui/event", {});
  stranger.headers.emplace("content-type", "multipart/form-data; boundary=x");
  EXPECT_EQ(host_.CheckHead(stranger).refuse, 410);
  EXPECT_FALSE(host_.CheckHead(stranger).uploads);
  EXPECT_FALSE(host_.CheckHead(stranger).serves_login);
  // Once the login has ended, its page's posts serve nothing.
  EndLogin();
  EXPECT_FALSE(head("POST", "/ui/ping", token).serves_login);
}

// An event post larger than any event, or holding more values than any, runs nothing and is not
// taken apart value by value.
TEST_F(SessionLoginsTest, AnOversizedEventPostRunsNothing) {
  ui::HttpRequest large = SessionRequest("/ui/event", {}, Token());
  large.body = nlohmann::json({{"ev", Ev(*buttons_.at(0), "ac")},
                               {"pad", std::string(ui::kMaxEventPost, 'x')}})
                   .dump();
  EXPECT_EQ(Send(large), 413);
  ui::HttpRequest many = SessionRequest("/ui/event", {}, Token());
  nlohmann::json values = nlohmann::json::array();
  for (std::size_t i = 0; i <= ui::kMaxEventValues; ++i) values.push_back(0);
  many.body = nlohmann::json({{"ev", Ev(*buttons_.at(0), "ac")}, {"pad", values}}).dump();
  ASSERT_LE(many.body.size(), ui::kMaxEventPost);
  EXPECT_EQ(Send(many), 403);
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(Press(), 200);
  EXPECT_EQ(actions_, 1);
}

// The page whose own event ended its login (a new password of its level) is moved onto a new
// login: the answer carries its cookie, also when the post is sent again.
TEST_F(SessionLoginsTest, APageMovedOntoANewLoginGetsItsCookieAndGoesOn) {
  on_action_ = [this](TestSession& session) {
    living_.clear();
    living_.insert(std::string("L2@") + kOwner + "|" + kBrowser);
    ui::ResponseCookie cookie;
    cookie.name = "login";
    cookie.value = "L2";
    session.MoveToLogin("L2", cookie);
  };
  const nlohmann::json message = {{"token", Token()}, {"seq", 1}, {"ev", Ev(*buttons_[0], "ac")}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ui::HttpResponse answer = PostRaw(*session_, message);
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(answer.cookies.size(), 1u);
    EXPECT_EQ(ui::SetCookieLine(answer.cookies[0]), "login=L2; Path=/; HttpOnly; SameSite=Strict");
  }
  EXPECT_EQ(actions_, 1);
  EXPECT_EQ(session_->Login(), "L2");
  on_action_ = nullptr;
  EXPECT_EQ(Ping(), 200);
  EXPECT_EQ(Press(), 200);
  EXPECT_EQ(actions_, 2);
}

}  // namespace
}  // namespace uitest
