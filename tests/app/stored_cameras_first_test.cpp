#include "app/stored_cameras_first.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/lumivanta_module.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

// The server is handed the stored cameras' addresses at once, and again whenever the store's
// cameras change, however they were changed; an unchanged list is not handed again.
TEST(StoredCamerasFirst, TheServerHasTheStoredCamerasAddresses) {
  LumivantaModule::State state;
  state.AlarmXML = xml::Document::Parse(
      "<LumivantaAlarm><cams><cam id=\"1\" ip=\"10.0.0.7\"/><cam id=\"2\" ip=\"\"/>"
      "<cam id=\"3\" ip=\"10.0.0.5\"/></cams></LumivantaAlarm>");
  platform::EventLoop loop(1);
  std::mutex mutex;
  std::vector<std::vector<std::string>> handed;
  const auto handed_now = [&] {
    const std::lock_guard lock(mutex);
    return handed;
  };
  const app::StoredCamerasFirst cameras(
      loop, state,
      [&](std::vector<std::string> addresses) {
        const std::lock_guard lock(mutex);
        handed.push_back(std::move(addresses));
      },
      20ms);
  const std::vector<std::string> first{"10.0.0.5", "10.0.0.7"};
  EXPECT_EQ(handed_now(), std::vector<std::vector<std::string>>{first});
  loop.Start();
  {
    const platform::ModuleLock lock;
    state.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm><cams><cam id=\"3\" ip=\"10.0.0.5\"/></cams></LumivantaAlarm>");
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return handed_now().size() == 2; }));
  const std::vector<std::vector<std::string>> both{first, {"10.0.0.5"}};
  EXPECT_EQ(handed_now(), both);
  loop.Stop();
}

}  // namespace
