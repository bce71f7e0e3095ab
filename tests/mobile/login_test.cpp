// The login token and cookie, the failed-login hold with its alert, and password recovery.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mobile/login_delay.h"
#include "mobile/login_level.h"
#include "mobile_fixture.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/eventually.h"

namespace mobiletest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class LoginTest : public MobileFixture {
 protected:
  // Whether the menu shows a login; a logged-in page, and only it, is marked as serving a living
  // login, so that a full server gives up its connection last and a stranger's gains nothing.
  bool LoggedIn(const Options& options) {
    const auto answer = Request("/Lumivanta", options);
    const bool shown = Contains(answer.Body(), "id=\"logout\"");
    EXPECT_EQ(answer.LivingLogin(), shown);
    return shown;
  }
  const platform::HttpCookie* LoginCookieOf(const platform::HttpServerResponse& response) {
    for (const auto& cookie : response.Cookies()) {
      if (cookie.name == "lvn4") cookie_ = cookie;
    }
    return &cookie_;
  }
  std::optional<mobile::DelayEntry> Delay(const std::string& client) {
    return mobile::FindDelay(state_.WrongPWDelay, client);
  }
  platform::HttpCookie cookie_;
};

TEST_F(LoginTest, EveryLoginIsANewRandomTokenAndAWrongPasswordGetsNone) {
  const std::string first = LoginCookie(kAlarmPw);
  const std::string second = LoginCookie(kAlarmPw);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(first, second);
  for (const std::string& cookie : {first, second}) {
    Options options;
    options.cookie = cookie;
    const std::string menu = Request("/Lumivanta", options).Body();
    EXPECT_TRUE(Contains(menu, "id=\"status\""));
    EXPECT_FALSE(Contains(menu, "id=\"admin\""));
  }
  EXPECT_EQ(LoginCookie("wrong"), "");
}

TEST_F(LoginTest, AnyChangeRefusesTheCookie) {
  const std::string cookie = LoginCookie(kUserPw);
  Options base;
  base.cookie = cookie;
  ASSERT_TRUE(LoggedIn(base));

  Options other_address = base;
  other_address.remote = "10.77.0.6";
  Options other_proxy_value = base;
  other_proxy_value.headers["X-Real-IP"] = "192.168.1.2";
  Options other_browser = base;
  other_browser.user_agent = "OtherBrowser/2";
  Options other_case = base;
  for (char& c : other_case.cookie) c = static_cast<char>(std::tolower(c));
  for (const Options* changed : {&other_address, &other_proxy_value, &other_browser, &other_case}) {
    EXPECT_FALSE(LoggedIn(*changed));
  }
  ASSERT_TRUE(LoggedIn(base));
}

// A new password ends the logins of its level and no other; a new salt ends them all, and the
// old salt brings none back.
TEST_F(LoginTest, ANewPasswordEndsTheLoginsOfItsLevel) {
  Options user;
  user.cookie = LoginCookie(kUserPw);
  Options alarm;
  alarm.cookie = LoginCookie(kAlarmPw);
  KTRModule::SetPrefsValue("pw", "changed");
  EXPECT_FALSE(LoggedIn(user));
  EXPECT_TRUE(LoggedIn(alarm));
  KTRModule::SetPrefsValue("pw", kUserPw);
  EXPECT_FALSE(LoggedIn(user));

  user.cookie = LoginCookie(kUserPw);
  KTRModule::SetPrefsValue(mobile::kLoginSaltKey, "Salt2");
  EXPECT_FALSE(LoggedIn(user));
  KTRModule::SetPrefsValue(mobile::kLoginSaltKey, "");
  EXPECT_FALSE(LoggedIn(alarm));
}

// The proxy header is anyone's to write: no value of it may shift a cookie to another address,
// nor may any part of a login's binding take characters from its neighbour.
TEST_F(LoginTest, NoChosenHeaderTurnsOneClientsCookieIntoAnothers) {
  Options issued;
  issued.remote = "10.77.0.12";
  const std::string cookie = LoginCookie(kUserPw, issued);
  issued.cookie = cookie;
  ASSERT_TRUE(LoggedIn(issued));

  Options replayed;
  replayed.remote = "10.77.0.1";
  replayed.cookie = cookie;
  for (const char* real_ip : {"2", " 2", "", "10.77.0.12"}) {
    replayed.headers["X-Real-IP"] = real_ip;
    EXPECT_FALSE(LoggedIn(replayed)) << real_ip;
  }
  EXPECT_NE(mobile::PartsDigest({"10.77.0.1", "2b"}), mobile::PartsDigest({"10.77.0.12", "b"}));
  EXPECT_NE(mobile::PartsDigest({"c", "pwx"}), mobile::PartsDigest({"c", "pw", "x"}));
}

TEST_F(LoginTest, CookieIsHttpOnlyStrictHostOnlyAndSecureOverHttps) {
  Options options;
  options.body = std::string("pw=") + kUserPw;
  const platform::HttpCookie* plain = LoginCookieOf(Request("/", options));
  EXPECT_TRUE(plain->http_only);
  EXPECT_EQ(plain->same_site, "Strict");
  EXPECT_EQ(plain->path, "/");
  EXPECT_EQ(plain->domain, "");
  EXPECT_FALSE(plain->secure);
  ASSERT_TRUE(plain->expires);
  const auto ahead = *plain->expires - std::chrono::system_clock::now();
  EXPECT_GT(ahead, std::chrono::hours(24 * 27));
  EXPECT_LT(ahead, std::chrono::hours(24 * 32));
  options.secure = true;
  EXPECT_TRUE(LoginCookieOf(Request("/", options))->secure);
}

TEST_F(LoginTest, PasswordsAreTriedAdminFirstAndDecodedBeforeTheToken) {
  KTRModule::SetPrefsValue("pw", kAlarmPw);
  Options options;
  options.cookie = LoginCookie(kAlarmPw);
  EXPECT_TRUE(Contains(Request("/Lumivanta", options).Body(), "id=\"status\""));
  KTRModule::SetPrefsValue("pw", "a b&c");
  options.cookie = LoginCookie("a%20b%26c");
  EXPECT_TRUE(LoggedIn(options));
  options.body = "PW=a+b%26c=ignored";
  options.cookie.clear();
  EXPECT_FALSE(CookieOf(Request("/", options)).empty());
  EXPECT_TRUE(Contains(Request("/", options).Body(), "id=\"logout\""));
}

TEST_F(LoginTest, EmptyStoredPasswordsNeverMatch) {
  for (const char* key : {"dpw", "apw", "pw"}) KTRModule::SetPrefsValue(key, "");
  Options options;
  for (const char* body : {"pw=", "pw", "pw=n0"}) {
    options.body = body;
    EXPECT_TRUE(Contains(Request("/", options).Body(), "name=\"pw\"")) << body;
  }
  KTRModule::SetPrefsValue("dpw", kAdminPw);
  options.body = "pw=";
  options.remote = "10.77.0.7";
  EXPECT_TRUE(Contains(Request("/", options).Body(), "name=\"pw\""));
}

TEST_F(LoginTest, OtherFormsAndEmptyBodiesAreNoLoginAttempt) {
  Options options;
  options.body = "recoveryemail=x";
  EXPECT_TRUE(CookieOf(Request("/", options)).empty());
  EXPECT_EQ(state_.WrongPWDelay.size(), 0u);
  EXPECT_TRUE(CookieOf(Request("/")).empty());
}

TEST_F(LoginTest, RepeatedFailuresAreHeldBackWhateverTheProxyHeaderSays) {
  KTRModule::SetPrefsValue("NotifyFailedLogins", "1");
  Options options;
  options.body = "pw=wrong";
  const auto timed = [&](const char* real_ip) {
    options.headers["X-Real-IP"] = real_ip;
    const auto start = steady_clock::now();
    EXPECT_TRUE(Contains(Request("/", options).Body(), "name=\"pw\""));
    return steady_clock::now() - start;
  };
  timed("1.1.1.1");
  EXPECT_EQ(Delay(kClient)->count, 0);
  timed("2.2.2.2");
  EXPECT_EQ(Delay(kClient)->count, 1);
  // A third attempt right away waits out the hold, a new proxy value notwithstanding.
  EXPECT_GE(timed("3.3.3.3"), milliseconds(350));
  EXPECT_EQ(Delay(kClient)->count, 2);
  EXPECT_EQ(state_.WrongPWDelay.size(), 1u);

  // One alert tells of the flood; the header is no one's word for the address.
  ASSERT_EQ(mails_.size(), 1u);
  const platform::MailMessage& alert = mails_[0].message;
  EXPECT_EQ(alert.subject, "Lumivanta Alert! - Failed Login Attempt");
  EXPECT_EQ(alert.from, "owner@example.org");
  EXPECT_EQ(alert.to, std::vector<std::string>{"owner@example.org"});
  EXPECT_EQ(alert.body, std::string("A failed login attempt was made from ") + kClient + "\r\n");
  EXPECT_FALSE(Contains(alert.body, "wrong"));
  EXPECT_EQ(
      alert.headers,
      (std::vector<std::pair<std::string, std::string>>{{"X-Mailer", "Lumivanta Daemon2.2.2"}}));
  EXPECT_EQ(mails_[0].server.host, "127.0.0.1");
  EXPECT_EQ(mails_[0].server.port, 2525);

  // Even the right password is checked no sooner than the delay allows; it then succeeds and
  // forgets the client's failures (a cookie would not).
  options.body = std::string("pw=") + kUserPw;
  const auto start = steady_clock::now();
  EXPECT_FALSE(CookieOf(Request("/", options)).empty());
  EXPECT_GE(steady_clock::now() - start, milliseconds(600));
  EXPECT_FALSE(Delay(kClient));
}

// A request whose answer would be held past the allowance is answered at once and decides
// nothing: no password is checked, no address compared, no mail sent, no failure counted.
TEST_F(LoginTest, PastTheHeldAnswerAllowanceNothingIsDecided) {
  // A delay that no slow run outlives, so that every case below falls within it.
  context_->timings.failed_login_step = testsupport::kEventLimit;
  Options options;
  options.body = "pw=wrong";
  Request("/", options);
  Request("/", options);
  ASSERT_EQ(Delay(kClient)->count, 1);
  // Alerts only from now on, so that the failures above leave the alert's throttle unused: an
  // alert sent for a refused request would arrive.
  KTRModule::SetPrefsValue("NotifyFailedLogins", "1");
  context_->held_answers.SetLimits({.per_client = 0, .total = 0});
  const struct {
    const char* what;
    std::string target;
    std::string body;
    const char* page;  // what the answer shows instead of a decision
  } kCases[] = {
      {"a wrong password in the delay", "/", "pw=wrong", "name=\"pw\""},
      {"the right password in the delay", "/", std::string("pw=") + kUserPw, "name=\"pw\""},
      {"the right password for the admin page", "/?admin=redirect", std::string("pw=") + kAdminPw,
       "action=\"/?admin=redirect\""},
      {"the right recovery address", "/login?recover=password", "recoveryemail=owner%40example.org",
       "Please provide your recovery email address"},
      {"a wrong recovery address", "/login?recover=password", "recoveryemail=x%40y.z",
       "Please provide your recovery email address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    options.body = c.body;
    const auto answer = Request(c.target, options);
    EXPECT_FALSE(last_answer_held_);
    EXPECT_EQ(answer.status, 429);
    EXPECT_FALSE(answer.Header("Retry-After").empty());
    EXPECT_TRUE(Contains(answer.Body(), c.page)) << answer.Body();
    EXPECT_FALSE(Contains(answer.Body(), "Sorry"));
    EXPECT_EQ(CookieOf(answer), "");
    EXPECT_EQ(Delay(kClient)->count, 1);
  }
  EXPECT_TRUE(mails_.empty());
  // A client whose delay does not run is checked at once whatever the others hold, and its
  // failure is the one that alerts.
  Options other;
  other.remote = "10.77.0.6";
  other.body = std::string("pw=") + kUserPw;
  const auto answer = Request("/", other);
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(CookieOf(answer).empty());
  other.body = "pw=wrong";
  Request("/", other);
  ASSERT_EQ(mails_.size(), 1u);
  EXPECT_EQ(mails_[0].message.body, "A failed login attempt was made from 10.77.0.6\r\n");
}

TEST_F(LoginTest, DelayTableStartsCountingAfterFiftyClientsAndForgetsOldHolds) {
  Options options;
  options.body = "pw=wrong";
  for (int i = 0; i < 51; ++i) {
    options.remote = "10.1.0." + std::to_string(i);
    Request("/", options);
  }
  EXPECT_EQ(Delay("10.1.0.50")->count, 0);
  options.remote = "10.1.1.1";
  Request("/", options);
  EXPECT_EQ(Delay("10.1.1.1")->count, 1);

  const std::int64_t now = platform::Microseconds();
  mobile::WrongPWDelayTable table;
  mobile::StoreDelay(table, "old", {now - 11 * 60 * 1'000'000LL, 3}, now);
  mobile::StoreDelay(table, "recent", {now - 60 * 1'000'000LL, 3}, now);
  mobile::StoreDelay(table, "new", {now, 0}, now);
  EXPECT_FALSE(table.contains("old"));
  EXPECT_EQ(table.at("recent"), std::to_string(now - 60 * 1'000'000LL) + ":3");
}

// Logout ends the login itself, not only the browser's copy of its cookie; the client's other
// logins stay, and the administration interface hears which login ended.
TEST_F(LoginTest, LogoutEndsTheLogin) {
  std::vector<std::string> ended;
  MakeRouter([&](mobile::MobileHooks& hooks) {
    hooks.LoginEnded = [&](const std::string& login) { ended.push_back(login); };
  });
  Options options;
  options.cookie = CookieFor(100);
  Options other;
  other.cookie = CookieFor(100);
  const auto response = Request("/logout", options);
  ASSERT_EQ(response.Cookies().size(), 1u);
  EXPECT_EQ(response.Cookies()[0].value, "");
  EXPECT_TRUE(Contains(response.Body(), "- Forgot your password -"));
  EXPECT_EQ(ended, std::vector<std::string>{options.cookie});

  EXPECT_FALSE(LoggedIn(options));
  EXPECT_TRUE(Contains(Request("/dlxml?doc=prefs", options).Body(), "name=\"pw\""));
  EXPECT_TRUE(LoggedIn(other));
}

// The logins are kept in the preference folder, owner-only and without their tokens, so a new
// start finds them; each lasts a month.
TEST_F(LoginTest, LoginsOutliveARestartButNotTheirMonth) {
  Options options;
  options.cookie = CookieFor(10);
  MakeRouter();
  EXPECT_TRUE(LoggedIn(options));
  const fs::path file = KTRModule::prefsFolder() / mobile::kLoginsFileName;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(Contains(platform::ReadFile(file), options.cookie));

  const platform::LocalDateTime now = platform::LocalNow();
  const auto days_ahead = [&](int days) {
    return platform::ScopedWallClock(
        [&now, days] { return platform::ToLocal(now.epoch + days * 86400); });
  };
  {
    const auto clock = days_ahead(27);
    EXPECT_TRUE(LoggedIn(options));
  }
  const auto clock = days_ahead(32);
  EXPECT_FALSE(LoggedIn(options));
}

// Full, a level lets its own oldest login go, never another level's: whoever has the user
// password cannot push the admin's login out. A new start keeps the logins, less those whose
// password changed meanwhile (a restored or edited preference file).
TEST_F(LoginTest, TheStoreKeepsTheNewestLoginsOfEachLevelAndDropsResealedOnesAtLoad) {
  const fs::path file = folder_.Path() / "logins.txt";
  std::string seal = "password";
  const auto seal_of = [&seal](std::int64_t) { return seal; };
  constexpr std::time_t kNow = 1'000'000;
  constexpr std::size_t kShare = mobile::LoginStore::kMaxLoginsPerLevel;
  mobile::LoginStore store(file, seal_of, kNow);
  const std::string admin = store.Open(100, "owner", "10.0.0.1", kNow + 100);
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i <= kShare; ++i)
    tokens.push_back(store.Open(20, "client", "10.0.0.2", kNow + 100));
  EXPECT_EQ(store.Size(), kShare + 1);
  EXPECT_EQ(store.Level(admin, "owner", kNow), 100);
  EXPECT_EQ(store.Level(tokens.front(), "client", kNow), 0);
  EXPECT_EQ(store.Level(tokens[1], "client", kNow), 20);
  // The admin's own share is full too: its oldest goes, the other level's stay.
  for (std::size_t i = 0; i < kShare; ++i) store.Open(100, "owner", "10.0.0.1", kNow + 100);
  EXPECT_EQ(store.Level(admin, "owner", kNow), 0);
  EXPECT_EQ(store.Level(tokens[1], "client", kNow), 20);
  EXPECT_EQ(store.Size(), 2 * kShare);

  const mobile::LoginStore restarted(file, seal_of, kNow);
  EXPECT_EQ(restarted.Level(tokens[1], "client", kNow), 20);
  EXPECT_EQ(restarted.Level(tokens.back(), "client", kNow), 20);
  EXPECT_EQ(restarted.Level(tokens.back(), "other", kNow), 0);
  seal = "new password";
  EXPECT_EQ(mobile::LoginStore(file, seal_of, kNow).Size(), 0u);
}

// The mail holds the admin password: offered again and again, the address brings one mail in
// each interval, and the same page every time. The interval starts again with each mail sent.
TEST_F(LoginTest, RecoveryMailGoesAtMostOncePerInterval) {
  context_->timings.recovery_mail_interval = std::chrono::seconds(1);
  Options options;
  options.body = "recoveryemail=owner%40example.org";
  const auto recover = [&] {
    EXPECT_TRUE(Contains(Request("/login?recover=password", options).Body(),
                         "A recovery email has been sent!"));
  };
  recover();
  const auto first_sent = steady_clock::now();
  for (int i = 0; i < 9; ++i) recover();
  EXPECT_EQ(mails_.size(), 1u);
  std::this_thread::sleep_until(first_sent + std::chrono::seconds(1));
  recover();
  EXPECT_EQ(mails_.size(), 2u);
  recover();
  EXPECT_EQ(mails_.size(), 2u);
}

TEST_F(LoginTest, RecoveryMailsTheAdminPasswordOnlyToTheStoredAddress) {
  Options options;
  EXPECT_TRUE(Contains(Request("/login?lost=PASSWORD").Body(), "name=\"recoveryemail\""));
  EXPECT_FALSE(Contains(Request("/login?lost=password").Body(), "Forgot"));
  options.body = "recoveryemail=OWNER%40example.org";
  // The remote-access tunnel's side: its proxy header names the client.
  options.remote = "127.0.0.1";
  options.headers["X-Real-IP"] = "192.168.7.7";
  const auto sent = Request("/login?recover=password", options);
  EXPECT_TRUE(Contains(sent.Body(), "A recovery email has been sent!"));
  ASSERT_EQ(mails_.size(), 1u);
  EXPECT_EQ(mails_[0].message.to, std::vector<std::string>{"owner@example.org"});
  EXPECT_EQ(mails_[0].message.subject, "Lumivanta Password Recovery");
  EXPECT_TRUE(Contains(mails_[0].message.body, "received from 192.168.7.7."));
  EXPECT_TRUE(Contains(mails_[0].message.body, "Your Lumivanta password is \"admin-pw\""));

  options.body = "recoveryemail=someone%40else.org";
  const auto start = steady_clock::now();
  EXPECT_TRUE(Contains(Request("/login?recover=password", options).Body(),
                       "Sorry, the email address was not valid.<br>Please provide the correct "
                       "recovery email adress:"));
  EXPECT_GE(steady_clock::now() - start, milliseconds(280));
  options.body = "pw=x";
  EXPECT_TRUE(Contains(Request("/login?recover=password", options).Body(), "- Forgot"));
  EXPECT_EQ(mails_.size(), 1u);

  state_.AlarmXML.SelectFirst("//emails").SetAttribute("recovery", "");
  options.body = "recoveryemail=";
  EXPECT_TRUE(Contains(Request("/login?recover=password", options).Body(), "Sorry"));
  EXPECT_EQ(mails_.size(), 1u);
}

TEST_F(LoginTest, AdminLoginPageIsTheSameForEveryRequest) {
  const std::string first = Request("/?admin=1").Body();
  Options other;
  other.remote = "10.77.0.3";
  other.body = "lost=password";
  EXPECT_EQ(Request("/zones?admin=yes&lost=password", other).Body(), first);
}

}  // namespace
}  // namespace mobiletest
