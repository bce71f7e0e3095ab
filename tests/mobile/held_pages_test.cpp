// The pages that hold their answer (a repeated wrong login, a refused recovery, a camera picture,
// the status page) served by the real server on a loop of ONE thread: a hold that parked a thread
// would stop every other client. The holds of clients without a login take places of their
// allowance; past it they are answered at once.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "mobile_fixture.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/module_lock.h"
#include "support/raw_connection.h"

namespace mobiletest {
namespace {

using namespace std::chrono_literals;
using testsupport::RawConnection;

constexpr int kPort = 18090;

class HeldPagesTest : public MobileFixture {
 protected:
  void Serve() {
    server_ = std::make_unique<platform::HttpServer>(
        loop_, platform::ServerOptions{kPort, 18453, ""}, std::ref(*router_), "127.0.0.1");
    ASSERT_TRUE(server_->Listen());
    loop_.Start();
  }
  void TearDown() override {
    server_.reset();
    loop_.Stop();
  }

  static std::string Raw(const std::string& target, const std::string& cookie = "",
                         const std::string& body = "") {
    std::string request = (body.empty() ? "GET " : "POST ") + target +
                          " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + kBrowser + "\r\n";
    if (!cookie.empty()) request += "Cookie: lvn4=" + cookie + "\r\n";
    if (!body.empty()) {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    return request + "\r\n" + body;
  }

  std::vector<std::unique_ptr<RawConnection>> Flood(const std::string& source, int count,
                                                    const std::string& bytes) {
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < count; ++i) {
      open.push_back(std::make_unique<RawConnection>("127.0.0.1", kPort, source));
      EXPECT_TRUE(open.back()->Connected());
      open.back()->Send(bytes);
    }
    return open;
  }

  // Two failed logins from `source`: its next passwords wait for its delay.
  void TwoFailuresFrom(const std::string& source) {
    Options attacker;
    attacker.remote = source;
    attacker.body = "pw=wrong";
    Request("/", attacker);
    Request("/", attacker);
  }

  // A logged-in user's request from an address of its own, sent.
  std::unique_ptr<RawConnection> UserRequest(const std::string& source, const std::string& target) {
    Options user;
    user.remote = source;
    const std::string cookie = LoginCookie(kUserPw, user);
    auto connection = std::make_unique<RawConnection>("127.0.0.1", kPort, source);
    connection->Send(Raw(target, cookie));
    return connection;
  }

  // What each connection gets within `limit`, read side by side.
  static std::vector<std::string> AnswersWithin(
      const std::vector<std::unique_ptr<RawConnection>>& connections,
      std::chrono::milliseconds limit) {
    std::vector<std::string> answers(connections.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      readers.emplace_back([&, i] { answers[i] = connections[i]->ReadUntilClosed(limit); });
    }
    for (auto& reader : readers) reader.join();
    return answers;
  }

  // A logged-in user's menu page.
  std::string UserMenu() { return UserRequest("127.0.0.9", "/Lumivanta")->ReadUntilClosed(10s); }

  // The time left until `deadline`, none when it has passed.
  static std::chrono::milliseconds Until(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()),
                    0ms);
  }

  platform::EventLoop loop_{1};
  std::unique_ptr<platform::HttpServer> server_;
};

TEST_F(HeldPagesTest, WrongLoginsRefusedRecoveriesAndSilentCamerasDelayNoOtherAddress) {
  // Every hold lasts kHold from a moment after `holds_from`, so none can end before
  // holds_from + kHold: an answer that waited for one comes after that. kHold is the room a loaded
  // machine has for the floods, the menus and the look at what is held.
  constexpr auto kHold = 10s;
  context_->timings.failed_login_step = kHold;
  context_->timings.recovery_refusal = kHold;
  context_->timings.camera_picture = kHold;
  const auto holds_from = std::chrono::steady_clock::now();
  TwoFailuresFrom("127.0.0.2");
  Serve();
  auto wrong_logins = Flood("127.0.0.2", 80, Raw("/", "", "pw=wrong"));
  auto refusals =
      Flood("127.0.0.3", 40, Raw("/login?recover=password", "", "recoveryemail=x%40y.z"));
  Options alarm_user;
  alarm_user.remote = "127.0.0.4";
  const auto pictures =
      Flood(alarm_user.remote, 20, Raw("/campicture?cam=2", LoginCookie(kAlarmPw, alarm_user)));
  std::this_thread::sleep_for(300ms);

  // Another address's pages come while every hold is still on.
  for (int i = 0; i < 3; ++i) {
    const std::string answer = UserMenu();
    const auto came_after = std::chrono::steady_clock::now() - holds_from;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(came_after).count(),
              std::chrono::milliseconds(kHold).count())
        << "menu " << i << ", in ms after the holds began";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(Contains(answer, "id=\"logout\""));
  }
  // Each address holds its allowance's four; the rest were answered at once, undecided.
  const auto held_of = [](std::vector<std::unique_ptr<RawConnection>>& flood) {
    std::vector<std::unique_ptr<RawConnection>> held;
    const auto answers = AnswersWithin(flood, 1s);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i].empty()) {
        held.push_back(std::move(flood[i]));
        continue;
      }
      EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 429")) << answers[i];
      EXPECT_TRUE(Contains(answers[i], "Retry-After: ")) << answers[i];
    }
    EXPECT_EQ(held.size(), 4u);
    return held;
  };
  const auto held_logins = held_of(wrong_logins);
  const auto held_refusals = held_of(refusals);
  // The held answers still go out: the refusals when their time is up, the wrong logins one at a
  // time, each checked once the delay that the one before it set has run out (the first at
  // kHold, the next 2 * kHold later, so by 2 * kHold exactly one has).
  const auto second_login_due = holds_from + 2 * kHold;
  auto refusals_late = std::async(
      std::launch::async, [&] { return AnswersWithin(held_refusals, Until(second_login_due)); });
  const auto count_of = [](const std::vector<std::string>& answers, const std::string& part) {
    return std::count_if(answers.begin(), answers.end(), [&](const std::string& answer) {
      return answer.starts_with("HTTP/1.1 200") && Contains(answer, part);
    });
  };
  EXPECT_EQ(count_of(AnswersWithin(held_logins, Until(second_login_due)), "name=\"pw\""), 1);
  EXPECT_EQ(count_of(refusals_late.get(), "Sorry, the email address"), 4);
  for (const auto& answer : AnswersWithin(pictures, 15s)) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
  }
}

// The places of the allowance: a client's wrong-password wait or refused recovery takes one; past
// the client's own or all of them a request is refused at once, unchecked, and a client that holds
// none is checked and answered at once. Places come back with their answers.
TEST_F(HeldPagesTest, PastTheAllowanceRequestsAreRefusedUncheckedAndOthersCheckedAtOnce) {
  context_->timings.failed_login_step = 3s;
  context_->timings.recovery_refusal = 3s;
  context_->held_answers.SetLimits({.per_client = 2, .total = 3});
  TwoFailuresFrom("127.0.0.2");
  Serve();
  const std::string right = Raw("/", "", "pw=user+pw");
  const std::string refused = Raw("/login?recover=password", "", "recoveryemail=x%40y.z");
  const auto logged_in = [](const std::string& answer) {
    return answer.starts_with("HTTP/1.1 200") && Contains(answer, "Set-Cookie: lvn4=") &&
           Contains(answer, "id=\"logout\"");
  };

  // Even the right password waits for the delay: two wait, the third finds no place.
  auto waiting = Flood("127.0.0.2", 3, right);
  auto early = AnswersWithin(waiting, 1s);
  const auto refused_at_once =
      std::find_if(early.begin(), early.end(), [](const std::string& a) { return !a.empty(); });
  ASSERT_NE(refused_at_once, early.end());
  EXPECT_TRUE(refused_at_once->starts_with("HTTP/1.1 429")) << *refused_at_once;
  EXPECT_FALSE(Contains(*refused_at_once, "Set-Cookie"));
  waiting.erase(waiting.begin() + (refused_at_once - early.begin()));
  EXPECT_EQ(std::count(early.begin(), early.end(), ""), 2);

  // Another address's refusal takes the last place; its next finds none left in all.
  auto refusals = Flood("127.0.0.3", 2, refused);
  const auto refusal_answers = AnswersWithin(refusals, 1s);
  EXPECT_TRUE(refusal_answers[0].empty()) << refusal_answers[0];
  EXPECT_TRUE(refusal_answers[1].starts_with("HTTP/1.1 429")) << refusal_answers[1];
  EXPECT_FALSE(Contains(refusal_answers[1], "Sorry"));

  // An address without a delay is checked and answered at once, right or wrong.
  const auto at_once = AnswersWithin(Flood("127.0.0.4", 1, right), 2s);
  EXPECT_TRUE(logged_in(at_once[0])) << at_once[0];
  const auto wrong = AnswersWithin(Flood("127.0.0.4", 1, Raw("/", "", "pw=wrong")), 2s);
  EXPECT_TRUE(wrong[0].starts_with("HTTP/1.1 200")) << wrong[0];
  EXPECT_TRUE(Contains(wrong[0], "name=\"pw\""));

  // Once the delay has run out, both waiting passwords are checked and log in.
  for (const auto& answer : AnswersWithin(waiting, 10s)) {
    EXPECT_TRUE(logged_in(answer)) << answer;
  }
  EXPECT_TRUE(Contains(refusals[0]->ReadUntilClosed(10s), "Sorry, the email address"));
  // The places have come back.
  auto again = Flood("127.0.0.3", 1, refused);
  EXPECT_TRUE(AnswersWithin(again, 1s)[0].empty());
  EXPECT_TRUE(Contains(again[0]->ReadUntilClosed(10s), "Sorry, the email address"));
}

// The page's wait for a unit ends with the unit's answer, not with its time.
TEST_F(HeldPagesTest, StatusPageGoesOutWhenTheUnitAnswersAndWaitsForTheExchangeInTurn) {
  struct SlowAsker : mobile::UnitStatusAsker {
    explicit SlowAsker(bool turn) : turn(turn) {}
    ~SlowAsker() override {
      if (answering.joinable()) answering.join();
    }
    bool HasTurn() const override { return turn; }
    void Send(const xml::Node&, std::function<void()> answered) override {
      answering = std::thread([this, answered] {
        std::this_thread::sleep_for(100ms);
        platform::ModuleLock lock;
        answer = "<p>unit text</p>";
        answered();
      });
    }
    std::optional<std::string> TakeAnswer() override { return std::exchange(answer, {}); }
    bool turn;
    std::optional<std::string> answer;
    std::thread answering;
  };
  std::function<void()> grant;
  SlowAsker* waiting = nullptr;
  MakeRouter([&](mobile::MobileHooks& hooks) {
    hooks.OpenStatusExchange = [&](std::function<void()> granted) {
      grant = std::move(granted);
      auto asker = std::make_unique<SlowAsker>(false);
      waiting = asker.get();
      return asker;
    };
  });
  context_->timings.unit_answer = 20s;
  Serve();
  const auto start = std::chrono::steady_clock::now();
  const auto status = UserRequest("127.0.0.5", "/status");
  // Another page holds the exchange meanwhile: this one waits without a thread, and the menu,
  // asked before the exchange is granted, comes all the same.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Contains(UserMenu(), "id=\"logout\""));
  {
    platform::ModuleLock lock;
    ASSERT_NE(waiting, nullptr);
    waiting->turn = true;
    grant();
  }
  const std::string page = status->ReadUntilClosed(10s);
  EXPECT_TRUE(Contains(page, "<p>Responce received in ")) << page;
  EXPECT_TRUE(Contains(page, "sec.</p><p>unit text</p></div></div>"));
  // At the unit's answer, not at the limit of its wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, context_->timings.unit_answer);
}

}  // namespace
}  // namespace mobiletest
