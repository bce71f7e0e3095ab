// The pages that hold their answer (a repeated wrong login, a refused recovery, a camera picture,
// the status page) served by the real server on a loop of ONE thread: a hold that parked a thread
// would stop every other client.
#include <atomic>
#include <thread>

#include "mobile_fixture.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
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

  // A logged-in user's request from an address of its own, sent.
  std::unique_ptr<RawConnection> UserRequest(const std::string& source, const std::string& target) {
    Options user;
    user.remote = source;
    const std::string cookie = LoginCookie(kUserPw, user);
    auto connection = std::make_unique<RawConnection>("127.0.0.1", kPort, source);
    connection->Send(Raw(target, cookie));
    return connection;
  }

  // A logged-in user's menu page: the answer and how long it took.
  std::pair<std::string, std::chrono::milliseconds> UserMenu() {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = UserRequest("127.0.0.9", "/Lumivanta")->ReadUntilClosed(10s);
    return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)};
  }

  platform::EventLoop loop_{1};
  std::unique_ptr<platform::HttpServer> server_;
};

TEST_F(HeldPagesTest, WrongLoginsRefusedRecoveriesAndSilentCamerasDelayNoOtherAddress) {
  // Holds long enough that an answer not held is told apart on a loaded machine too.
  context_->timings.failed_login_step = 6s;
  context_->timings.recovery_refusal = 6s;
  context_->timings.camera_picture = 6s;
  // Two failures make the address's next ones wait.
  Options attacker;
  attacker.remote = "127.0.0.2";
  attacker.body = "pw=wrong";
  Request("/", attacker);
  Request("/", attacker);
  Serve();
  const auto wrong_logins = Flood(attacker.remote, 80, Raw("/", "", "pw=wrong"));
  const auto refusals =
      Flood("127.0.0.3", 40, Raw("/login?recover=password", "", "recoveryemail=x%40y.z"));
  Options alarm_user;
  alarm_user.remote = "127.0.0.4";
  const auto pictures =
      Flood(alarm_user.remote, 20, Raw("/campicture?cam=2", LoginCookie(kAlarmPw, alarm_user)));
  std::this_thread::sleep_for(300ms);

  for (int i = 0; i < 3; ++i) {
    const auto [answer, took] = UserMenu();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(Contains(answer, "id=\"logout\""));
    EXPECT_LT(took, 3000ms);
  }
  // The held answers still go out, each when its time is up.
  const std::string login = wrong_logins.back()->ReadUntilClosed(15s);
  EXPECT_TRUE(login.starts_with("HTTP/1.1 200")) << login;
  EXPECT_TRUE(Contains(login, "name=\"pw\""));
  EXPECT_TRUE(Contains(refusals.back()->ReadUntilClosed(15s), "Sorry, the email address"));
  EXPECT_TRUE(pictures.back()->ReadUntilClosed(15s).starts_with("HTTP/1.1 204"));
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
  // Another page holds the exchange meanwhile: this one waits without a thread.
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(UserMenu().second, 1000ms);
  {
    platform::ModuleLock lock;
    ASSERT_NE(waiting, nullptr);
    waiting->turn = true;
    grant();
  }
  const std::string page = status->ReadUntilClosed(10s);
  EXPECT_TRUE(Contains(page, "<p>Responce received in ")) << page;
  EXPECT_TRUE(Contains(page, "sec.</p><p>unit text</p></div></div>"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace mobiletest
