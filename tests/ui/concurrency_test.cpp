// One session handles one event at a time in the browser's order, even while its handler waits
// with the module lock released; other sessions go on meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/module_lock.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using namespace std::chrono_literals;

TEST_F(UiTest, ASessionsEventsWaitForItsRunningHandlerWhileOtherSessionsRun) {
  std::mutex log_mutex;
  std::vector<std::string> log;
  auto note = [&](const std::string& s) {
    std::lock_guard lock(log_mutex);
    log.push_back(s);
  };
  std::atomic<bool> a1_waiting{false}, a2_posting{false};
  bool b1_done = false;  // guarded by the module lock
  ui::Button *a1 = nullptr, *a2 = nullptr, *b1 = nullptr;
  auto a = Open([&](ui::Page& p) {
    a1 = new ui::Button(&p);
    a2 = new ui::Button(&p);
    a1->Action = [&] {
      note("A1 start");
      a1_waiting = true;
      a1_waiting.notify_all();
      // A2 is on its way and B1 has run, both while A1 waits with the lock released.
      platform::WaitUntil([&] { return b1_done && a2_posting; }, 5000ms);
      platform::SleepUnlocked(50ms);  // room for A2, were it not held back
      note("A1 end");
    };
    a2->Action = [&] { note("A2"); };
  });
  auto b = Open([&](ui::Page& p) {
    b1 = new ui::Button(&p);
    b1->Action = [&] {
      note("B1");
      b1_done = true;
    };
  });
  std::thread t1([&] { Post(*a, Ev(*a1, "ac")); });
  a1_waiting.wait(false);
  std::thread t2([&] {
    a2_posting = true;
    Post(*a, Ev(*a2, "ac"));
  });
  std::thread t3([&] { Post(*b, Ev(*b1, "ac")); });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(log, (std::vector<std::string>{"A1 start", "B1", "A1 end", "A2"}));
  for (auto& s : {a, b}) {
    ui::Session::Scope scope(s.get());
    for (ui::Widget* w : std::vector<ui::Widget*>(s->GetPage().Children())) delete w;
  }
}

}  // namespace
}  // namespace uitest
