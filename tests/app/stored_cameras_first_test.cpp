/*
 * Checks that the stored cameras' addresses are handed to a server callback at construction and
 * again after each change, but not while the list stands. One test drives the reads with a
 * hand-moved clock, so a minute passes at once and the number of calls is exact. The other uses a
 * real event loop with a short period, where reads happen on another thread and the test has to
 * wait for them. Both change the store through StoreCameras and compare the whole history of lists
 * handed over.
 */
#include "app/stored_cameras_first.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/lumivanta_module.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using Lists = std::vector<std::vector<std::string>>;

// Camera 2 has an empty address and must be left out. The other two are stored out of order, so
// the expected list also shows the sorting.
const char* const kCameras =
    "<LumivantaAlarm><cams><cam id=\"1\" ip=\"10.0.0.7\"/><cam id=\"2\" ip=\"\"/>"
    "<cam id=\"3\" ip=\"10.0.0.5\"/></cams></LumivantaAlarm>";

void StoreCameras(LumivantaModule::State& state, const std::string& alarm_xml) {
  // The store may be read on the loop's thread at the same moment, so the document is replaced
  // under the lock.
  const platform::ModuleLock lock;
  state.AlarmXML = xml::Document::Parse(alarm_xml);
}

// A test clock's ticks: Advance runs each tick that falls due meanwhile, on the calling thread.
struct TestClock {
  std::chrono::milliseconds now{0};
  std::chrono::milliseconds period{0};
  std::chrono::milliseconds next{0};
  std::function<void()> tick;

  void Advance(std::chrono::milliseconds by) {
    now += by;
    // With a period of 5 s and the clock at 61234 ms, the next tick is due at 65000. Advancing by
    // 5 s reaches 66234 and runs just that one.
    while (tick && period > 0ms && next <= now) {
      next += period;
      tick();
    }
  }
};

class TestTicks : public app::StoredCamerasFirst::Ticks {
 public:
  explicit TestTicks(TestClock& clock) : clock_(clock) {}
  // The stored function belongs to the object that owns these ticks, so it is dropped here and a
  // later Advance cannot call into a destroyed owner.
  ~TestTicks() override { clock_.tick = nullptr; }
  void Every(std::chrono::milliseconds period, std::function<void()> tick) override {
    clock_.period = period;
    clock_.next = clock_.now + period;
    clock_.tick = std::move(tick);
  }

 private:
  TestClock& clock_;
};

// With its default pace: the server has the cameras' addresses at once, a camera added or removed
// later within 5 s, and nothing again while the list stands.
TEST(StoredCamerasFirst, AChangedListReachesTheServerWithinFiveSecondsAndOnlyThen) {
  LumivantaModule::State state;
  StoreCameras(state, kCameras);
  TestClock clock;
  Lists handed;
  const app::StoredCamerasFirst cameras(
      state, [&](std::vector<std::string> addresses) { handed.push_back(std::move(addresses)); },
      std::make_unique<TestTicks>(clock));
  Lists expected{{"10.0.0.5", "10.0.0.7"}};
  EXPECT_EQ(handed, expected);
  clock.Advance(1min);
  EXPECT_EQ(handed, expected) << "handed again though unchanged";

  const struct {
    const char* what;
    const char* alarm_xml;
    std::vector<std::string> addresses;
  } kChanges[] = {
      {"a camera added",
       "<LumivantaAlarm><cams><cam ip=\"10.0.0.7\"/><cam ip=\"10.0.0.5\"/><cam ip=\"10.0.0.8\"/>"
       "</cams></LumivantaAlarm>",
       {"10.0.0.5", "10.0.0.7", "10.0.0.8"}},
      {"a camera removed",
       "<LumivantaAlarm><cams><cam ip=\"10.0.0.8\"/><cam ip=\"10.0.0.5\"/></cams></LumivantaAlarm>",
       {"10.0.0.5", "10.0.0.8"}},
  };
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.what);
    clock.Advance(1234ms);  // anywhere between two reads
    StoreCameras(state, change.alarm_xml);
    clock.Advance(5s);
    expected.push_back(change.addresses);
    EXPECT_EQ(handed, expected);
    clock.Advance(1min);
    EXPECT_EQ(handed, expected) << "handed again though unchanged";
  }
}

// On the daemon loop the store is read again and again: every change after the start reaches the
// server.
TEST(StoredCamerasFirst, TheLoopKeepsReadingTheStore) {
  LumivantaModule::State state;
  StoreCameras(state, kCameras);
  platform::EventLoop loop(1);
  std::mutex mutex;
  Lists handed;
  const auto handed_now = [&] {
    const std::lock_guard lock(mutex);
    return handed;
  };
  const app::StoredCamerasFirst cameras(
      state,
      [&](std::vector<std::string> addresses) {
        // The callback runs on the loop's thread while the test reads the list.
        const std::lock_guard lock(mutex);
        handed.push_back(std::move(addresses));
      },
      app::StoredCamerasFirst::OnLoop(loop), 10ms);
  loop.Start();
  StoreCameras(state, "<LumivantaAlarm><cams><cam ip=\"10.0.0.5\"/></cams></LumivantaAlarm>");
  // The first list was handed over at construction, so the first change makes two. Waiting here
  // before the next change matters, as a list replaced between two reads would never be seen.
  EXPECT_TRUE(testsupport::Eventually([&] { return handed_now().size() == 2; }));
  StoreCameras(state, "<LumivantaAlarm><cams><cam ip=\"10.0.0.6\"/></cams></LumivantaAlarm>");
  EXPECT_TRUE(testsupport::Eventually([&] { return handed_now().size() == 3; }));
  EXPECT_EQ(handed_now(), (Lists{{"10.0.0.5", "10.0.0.7"}, {"10.0.0.5"}, {"10.0.0.6"}}));
  loop.Stop();
}

}  // namespace
