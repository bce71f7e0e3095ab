// Held event answers through the real host: the handler returns at once, a continuation on the
// module loop ends the wait, and the answer goes out with what the whole event changed.
#include "ui/answer_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/http_server/response.h"
#include "platform/module_lock.h"
#include "platform/timer.h"
#include "ui/platform_binding.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using namespace std::chrono_literals;

// The page has one button, a status label and three labels for shown events. Each test gives the
// button or the labels a handler that takes a hold, then ends the wait from the loop, by hand, by
// a sweep or by the limit. The raw pointers are for the tests to use; owned_ owns the widgets, so
// TearDown decides when they die.
class AnswerHoldTest : public UiTest {
 protected:
  void SetUp() override {
    loop_.Start();
    session_ = Open([this](ui::Page& page) {
      go_ = new ui::Button(&page);
      status_ = new ui::Label(&page);
      for (auto& shown : shown_) shown = new ui::Label(&page);
      owned_.emplace_back(go_);
      owned_.emplace_back(status_);
      for (auto* shown : shown_) owned_.emplace_back(shown);
    });
  }
  void TearDown() override {
    // The timers go and the loop stops first, so no continuation can run on widgets that are being
    // deleted. The lock and the session's scope are taken only after that, for dropping the hold
    // and the widgets.
    timers_.clear();
    loop_.Stop();
    host_.Sweep();
    platform::ModuleLock lock;
    ui::Session::Scope scope(session_.get());
    held_.reset();
    owned_.clear();
  }

  // Runs `action` on the module loop after `delay`, under the module lock.
  void After(std::chrono::milliseconds delay, std::function<void()> action) {
    // A timer destroyed at the end of this call would be gone before its delay passed, so timers_
    // keeps it until TearDown.
    auto timer = std::make_unique<platform::Timer>(loop_);
    timer->Action = std::move(action);
    timer->SetPeriod(static_cast<int>(delay.count()));
    timer->SetMode(platform::Timer::Mode::Single);
    timers_.push_back(std::move(timer));
  }

  // The number tells a new event from a repeat: a second post with the same `seq` asks for the
  // first one's answer and does not run the handler again.
  nlohmann::json Message(const nlohmann::json& ev, std::uint64_t seq) {
    return {{"token", session_->PageToken()}, {"seq", seq}, {"ev", ev}};
  }
  static nlohmann::json Body(const ui::HttpResponse& r) { return nlohmann::json::parse(r.body); }
  static bool Says(const ui::HttpResponse& r, const std::string& text) {
    return r.body.find(text) != std::string::npos;
  }

  platform::EventLoop loop_{2};
  std::vector<std::unique_ptr<platform::Timer>> timers_;
  std::shared_ptr<TestSession> session_;
  ui::Button* go_ = nullptr;
  ui::Label* status_ = nullptr;
  ui::Label* shown_[3] = {};
  std::vector<std::unique_ptr<ui::Widget>> owned_;
  std::shared_ptr<ui::AnswerHold> held_;  // a hold the test releases itself
};

TEST_F(AnswerHoldTest, TheAnswerGoesOutWhenItsWaitEnds) {
  struct Case {
    const char* name;
    // The shorter of the two decides the case: 5 s against 50 ms lets the continuation end the
    // wait, 100 ms against 600 ms lets the limit end it.
    std::chrono::milliseconds limit, answer_after;
    std::function<void()> in_continuation;
    int status;
    std::vector<std::string> said, not_said;
    // What Continue must return: true if it ran its function, false if the wait had already ended.
    bool continued;
  };
  const std::vector<Case> cases = {
      {"released by a timer", 5s, 50ms, [] {}, 200, {"waiting", "answered"}, {}, true},
      {"a continuation changes widgets and shows a message box",
       5s,
       50ms,
       [this] {
         status_->SetText("answered");
         ui::MsgBox("The unit has answered.");
       },
       200,
       {"answered", "The unit has answered."},
       {},
       true},
      {"limit passed",
       100ms,
       600ms,
       [this] { status_->SetText("too late"); },
       200,
       {"waiting"},
       {"too late"},
       false},
      {"the session quits in the continuation",
       5s,
       50ms,
       [] { ui::Session::Current()->Quit(); },
       410,
       {},
       {"waiting"},
       true},
  };
  // The cases share one session, so the number keeps rising from case to case; starting again at 1
  // would be taken as a repeat.
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -1 means the timer has not run yet; Continue's result turns it into 0 or 1. The wait near
    // the end of the loop body needs this third value: in the limit case the answer is back after
    // about 100 ms, but the timer runs at 600 ms and still refers to this variable and to `c`.
    std::atomic<int> continued{-1};
    go_->Action = [&] {
      status_->SetText("waiting");
      auto hold = ui::HoldAnswer(c.limit);
      ASSERT_NE(hold, nullptr);
      // The hold is captured by value because the handler's own pointer goes when it returns, and
      // dropping the last reference releases the answer. Everything else is captured by reference.
      After(c.answer_after, [&, hold] {
        continued = hold->Continue([&] {
          // Appending shows that the continuation sees what the handler left: the label becomes
          // "waiting answered", which holds both words the first case looks for. The case that
          // quits the session skips this.
          if (c.status == 200) status_->SetText(status_->Text() + " answered");
          c.in_continuation();
        });
        hold->Release();
      });
    };
    const auto start = std::chrono::steady_clock::now();
    ui::HttpResponse r = PostRaw(*session_, Message(Ev(*go_, "ac"), ++seq));
    EXPECT_EQ(r.status, c.status);
    for (const auto& text : c.said) EXPECT_TRUE(Says(r, text)) << text << " in " << r.body;
    for (const auto& text : c.not_said) EXPECT_FALSE(Says(r, text)) << text << " in " << r.body;
    // The answer cannot come before the wait ends, which is the earlier of the two times: 50 ms
    // for a release, 100 ms for the passed limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::min(c.limit, c.answer_after));
    while (continued < 0) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(continued == 1, c.continued);
    if (c.status == 200) {  // stored for a repeat of the post
      EXPECT_EQ(PostRaw(*session_, Message(Ev(*go_, "ac"), seq)).body, r.body);
    }
  }
}

TEST_F(AnswerHoldTest, OutsideAnEventThereIsNothingToHold) {
  platform::ModuleLock lock;
  // The lock is held as it is inside a handler, so the missing event alone explains the null
  // result.
  EXPECT_EQ(ui::HoldAnswer(1s), nullptr);
}

TEST_F(AnswerHoldTest, ASweptSessionAnswersAsEndedAndItsHoldContinuesNothing) {
  go_->Action = [&] { held_ = ui::HoldAnswer(10s); };
  // Send returns at once and leaves the pending answer in `held`, where PostRaw gives back the
  // finished answer.
  ui::HttpResponse r = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(r.held);
  // Moves the fixture's clock, so ten minutes pass for the sweep with no real waiting.
  now_ += 10min;  // silent past the contact limit
  host_.Sweep();
  EXPECT_EQ(r.held->Await().status, 410);
  platform::ModuleLock lock;
  // The test's reference outlives the session, so the hold can still be asked; it must refuse and
  // leave the function unrun.
  EXPECT_FALSE(held_->Continue([] { ADD_FAILURE() << "ran after the end"; }));
}

TEST_F(AnswerHoldTest, AShownRunContinuesAfterTheHoldInTheMiddle) {
  std::vector<std::string> log;
  shown_[0]->Shown = [&] { log.push_back("first"); };
  shown_[1]->Shown = [&] {
    log.push_back("second");
    // The hold is taken in the middle of a run of three events from one post. The first handler
    // has already run, and the third must not start until this hold is released, so its log entry
    // comes after "second answered".
    auto hold = ui::HoldAnswer(5s);
    After(50ms, [&, hold] {
      // `log` is a local of the test, captured by reference; it is still there because PostRaw
      // returns only once the whole run has been answered.
      hold->Continue([&] {
        log.push_back("second answered");
        shown_[1]->SetText("peer said yes");
      });
      hold->Release();
    });
  };
  shown_[2]->Shown = [&] {
    log.push_back("third");
    shown_[2]->SetText("after the peer");
  };
  const nlohmann::json message = {
      {"token", session_->PageToken()},
      {"seq", 1},
      {"evs", {Ev(*shown_[0], "sh"), Ev(*shown_[1], "sh"), Ev(*shown_[2], "sh")}}};
  ui::HttpResponse r = PostRaw(*session_, message);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second answered", "third"}));
  EXPECT_TRUE(Says(r, "peer said yes"));
  EXPECT_TRUE(Says(r, "after the peer"));
}

TEST_F(AnswerHoldTest, WhileHeldARepeatWaitsForTheSameAnswerAndNoOtherEventRuns) {
  int actions = 0;
  go_->Action = [&] {
    ++actions;
    held_ = ui::HoldAnswer(10s);
  };
  ui::HttpResponse first = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ui::HttpResponse repeat = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(first.held);
  ASSERT_TRUE(repeat.held);
  // A new number is refused with 409 while number 1 is unanswered, unlike the repeat above, which
  // joins the wait.
  EXPECT_EQ(browser_.Send(*session_, Message(Ev(*go_, "ac"), 2)).status, 409);
  EXPECT_EQ(actions, 1);
  {
    platform::ModuleLock lock;
    // Continue runs its function before it returns, and may be called until the release; the same
    // call after Release returns false.
    EXPECT_TRUE(held_->Continue([&] { status_->SetText("released"); }));
    held_->Release();
    EXPECT_FALSE(held_->Continue([] { ADD_FAILURE() << "ran after the release"; }));
  }
  const ui::HttpResponse a = first.held->Await(), b = repeat.held->Await();
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(Says(a, "released"));
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(actions, 1);
  go_->Action = [&] { ++actions; };
  // The number refused with 409 earlier was not used up: sent again after the release, it runs its
  // handler.
  EXPECT_EQ(PostRaw(*session_, Message(Ev(*go_, "ac"), 2)).status, 200);  // the next one runs
  EXPECT_EQ(actions, 2);
}

TEST_F(AnswerHoldTest, TheModuleLockIsFreeAndOtherSessionsAreAnsweredMeanwhile) {
  go_->Action = [&] { held_ = ui::HoldAnswer(10s); };
  ui::HttpResponse held = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(held.held);
  EXPECT_FALSE(platform::ModuleLock::HeldByThisThread());

  ui::Button* other_button = nullptr;
  int other_actions = 0;
  auto other = Open([&](ui::Page& page) {
    other_button = new ui::Button(&page);
    other_button->Action = [&] { ++other_actions; };
  });
  std::atomic<bool> answered{false};
  // The join would last as long as the hold if the held event blocked the server, so the other
  // session's post must finish on its own.
  std::thread elsewhere([&] {  // another browser, on another thread of the server
    answered = Post(*other, Ev(*other_button, "ac"))["status"] == 200;
  });
  elsewhere.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(other_actions, 1);
  // The hold is still there: the heartbeat keeps its session.
  EXPECT_FALSE(held.held->Take());
  {
    platform::ModuleLock lock;
    held_.reset();  // the last reference: released
  }
  EXPECT_EQ(held.held->Await().status, 200);
  platform::ModuleLock lock;
  ui::Session::Scope scope(other.get());
  // This button is not in owned_, so it is deleted here, under the lock and in the scope of its
  // own session.
  delete other_button;
}

TEST_F(AnswerHoldTest, DroppingTheLastReferenceReleasesTheAnswerThere) {
  go_->Action = [&] {
    status_->SetText("waiting");
    held_ = ui::HoldAnswer(10min);
  };
  ui::HttpResponse r = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(r.held);
  EXPECT_FALSE(r.held->Take());
  {
    platform::ModuleLock lock;
    held_.reset();
  }
  // No wait: the answer is there as the reference goes, long before its limit.
  const auto answer = r.held->Take();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(Says(*answer, "waiting"));
}

TEST_F(AnswerHoldTest, AHoldReleasedByHandIsNotReleasedAgainWhenItGoes) {
  std::shared_ptr<ui::AnswerHold> second;
  go_->Action = [&] {
    // Two holds in one event: the answer goes out only when both have ended.
    held_ = ui::HoldAnswer(10min);
    second = ui::HoldAnswer(10min);
  };
  ui::HttpResponse r = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(r.held);
  {
    platform::ModuleLock lock;
    held_->Release();
    // The hold was released above, so dropping it must not count as another release. If it did, it
    // would use up the second hold's share and Take would already find an answer.
    held_.reset();
  }
  EXPECT_FALSE(r.held->Take()) << "the second hold still holds the answer";
  {
    platform::ModuleLock lock;
    EXPECT_TRUE(second->Continue([&] { status_->SetText("second answered"); }));
    second.reset();
  }
  const auto answer = r.held->Take();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(Says(*answer, "second answered"));
}

TEST_F(AnswerHoldTest, ThePlatformServerHoldsTheAnswerUntilItIsReady) {
  go_->Action = [&] {
    status_->SetText("waiting");
    held_ = ui::HoldAnswer(10s);
  };
  ui::HttpResponse r = browser_.Send(*session_, Message(Ev(*go_, "ac"), 1));
  ASSERT_TRUE(r.held);
  platform::HttpServerResponse res;
  // Puts a hold on the server's response, which TakeHold then hands over. Its step either writes
  // the finished answer into the response or, if that is not ready, sets a new hold to be taken
  // again.
  ui::HoldUntilAnswered(res, r.held);
  auto hold = res.TakeHold();
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->until, r.held->Deadline());
  hold->step(res);  // an early look: still held, held again
  auto again = res.TakeHold();
  ASSERT_TRUE(again);
  {
    platform::ModuleLock lock;
    held_->Release();
  }
  std::atomic<bool> woken{false};
  // The release came before this callback was set, so the wake has already happened. The callback
  // must run at once, or a server that registers late would sleep until the deadline.
  again->waker->OnWake([&] { woken = true; });
  EXPECT_TRUE(woken);
  again->step(res);
  // No new hold after the step means that the response is final and can be sent.
  EXPECT_FALSE(res.TakeHold());
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.Body().find("waiting"), std::string::npos);
}

}  // namespace
}  // namespace uitest
