#include "hue/bridge_rest.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/xml_document.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"
#include "support/process_resources.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using testsupport::ResetPeakMemory;
using testsupport::StatusKb;

// A bridge that answers without end, or with megabytes of nested arrays, is heard as one that
// does not answer, and costs the daemon no more than a few megabytes meanwhile.
TEST(BridgeRest, AHostileBridgeIsHeardAsASilentOne) {
  ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
  platform::EventLoop loop{1};
  loop.Start();
  testsupport::ScriptedHueBridge bridge(testsupport::LanIps()[1]);
  bridge.SetEndlessAnswer("GET /api/abc1/lights");
  bridge.SetAnswer("GET /api/abc1/groups", std::string(4 * 1024 * 1024, '['));
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  bridge.SetAnswer("GET /api/abc1/config", nested);
  const xml::Document store =
      xml::Document::Parse(R"(<unit type="hue" ip=")" + bridge.Ip() + R"(" usr="abc1"/>)");

  const auto ask = [&](const std::string& path) {
    std::promise<std::string> answer;
    {
      platform::ModuleLock lock;
      GetFromBridge(loop, store.Root(), path, 10s,
                    [&answer](const std::string& text) { answer.set_value(text); });
    }
    return answer.get_future().get();
  };

  const long resident = StatusKb("VmRSS");
  ResetPeakMemory();
  EXPECT_TRUE(ask("/lights").empty());  // no answer, as from a silent bridge
  EXPECT_TRUE(ask("/groups").empty());
  // Under the size cap, but nested past any bridge's answer: no tree is built from it.
  const std::string config = ask("/config");
  EXPECT_FALSE(config.empty());
  EXPECT_THROW(ReadHueJSON(config), std::exception);
  EXPECT_LT(StatusKb("VmHWM") - resident, 32 * 1024);
}

}  // namespace
}  // namespace LumivantaModule
