#include "hue/hue_discovery.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "core/lumivanta_module.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/hue_bridge_sim.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using testsupport::HueDiscoveryStub;
using testsupport::ScopedEnv;
using testsupport::SimulatedHueBridge;

// A registry with a light unit and a known bridge, and two light settings holding copies of it.
constexpr char kLights[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight><myunits><units>
<unit state="1" mac="00AA11BB22CC" ip="10.77.0.5" port="4000" type="LED5.1" name="Kitchen"/>
<unit state="1" mac="a1b2c3" ip="10.77.0.20" port="80" type="hue" id="a1b2c3" usr="userA" name="hue bridge"><ch1 state="1" lampid="1">Hall</ch1></unit>
</units></myunits>
<mysettings>
<setting id="L1"><units><unit state="1" mac="a1b2c3" ip="10.77.0.20" port="80" type="hue" id="a1b2c3" usr="userA" name="hue bridge"/></units></setting>
<setting id="L2"><units><unit state="1" mac="a1b2c3" ip="10.77.0.20" port="80" type="hue" id="a1b2c3" usr="userA" name="hue bridge"/></units></setting>
</mysettings></LumivantaLight>)";

constexpr char kNewId[] = "001788fffe4a2b3c";

std::string Listing(const std::string& id, const std::string& ip) {
  return R"({"id":")" + id + R"(","internalipaddress":")" + ip + R"("})";
}

class HueDiscoveryTest : public ::testing::Test {
 protected:
  HueDiscoveryTest()
      : lights_(xml::Document::Parse(kLights)),
        service_("10.77.0.9"),
        service_url_("LUMIVANTA_HUE_DISCOVERY_URL", service_.BaseUrl().c_str()),
        bridge_("10.77.0.2", kNewId, {{"1", "Hall", "u1"}}),
        other_("10.77.0.3", "ffff0000", {{"1", "Den", "u9"}}) {
    state_.Loop = &loop_;
    loop_.Start();
  }

  // Starts a detection under the module lock, as the daemon does, and waits with the lock free
  // until it has ended.
  void Detect(int mode) {
    Await([&](std::function<void()> done) { DetectPhilipsHueBridge(lights_, mode, done); });
  }
  void Await(const std::function<void(std::function<void()>)>& start) {
    std::promise<void> ended;
    {
      platform::ModuleLock lock;
      start([&ended] { ended.set_value(); });
    }
    ASSERT_EQ(ended.get_future().wait_for(15s), std::future_status::ready);
  }
  std::vector<xml::Node> UnitsWithId(const std::string& id) {
    return lights_.Select("//unit[@id=$id]", {{"id", id}});
  }

  platform::EventLoop loop_{1};
  State state_;
  ScopedModule installed_{state_};
  xml::Document lights_;
  HueDiscoveryStub service_;
  ScopedEnv service_url_;
  SimulatedHueBridge bridge_;  // a new bridge, not yet in the store
  SimulatedHueBridge other_;
};

TEST_F(HueDiscoveryTest, NewBridgeIsRegisteredDuringAFirstScan) {
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "," + Listing("ffff0000", "10.77.0.3") +
                     "]");
  Detect(kFirstRunScan);

  const auto units = lights_.SelectFirst("/LumivantaLight/myunits/units").ElementChildren();
  ASSERT_EQ(units.size(), 3u);
  const std::string added = lights_.ToString();
  EXPECT_NE(
      added.find(R"(name="hue bridge"><ch1 state="1" lampid="1">Hall</ch1></unit>)"
                 "\n"
                 R"(<unit state="0" mac="001788fffe4a2b3c" ip="10.77.0.2" port="80" type="hue" )"
                 R"(id="001788fffe4a2b3c" usr="no_user" name="hue bridge"/></units>)"),
      std::string::npos)
      << added;
  ASSERT_EQ(bridge_.Requests().size(), 1u);
  EXPECT_EQ(bridge_.Requests()[0].method, "GET");
  EXPECT_EQ(bridge_.Requests()[0].path, "/api/");
  EXPECT_TRUE(other_.Requests().empty());  // only the first bridge listed is handled
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].path, "/api/nupnp");

  // Reported again in the same scan: found by its id, so only its address is written.
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.4") + "]");
  Detect(kFirstRunScan);
  const auto again = UnitsWithId(kNewId);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Attribute("ip"), "10.77.0.4");
  EXPECT_EQ(bridge_.Requests().size(), 1u);
}

TEST_F(HueDiscoveryTest, KnownBridgeGetsItsNewAddressEverywhere) {
  // A single object instead of an array is read the same way.
  service_.SetAnswer(Listing("a1b2c3", "10.77.0.2"));
  const std::string before = lights_.ToString();
  Detect(0);

  const std::string expected =
      std::regex_replace(before, std::regex(R"(ip="10\.77\.0\.20")"), R"(ip="10.77.0.2")");
  EXPECT_EQ(lights_.ToString(), expected);
  EXPECT_EQ(UnitsWithId("a1b2c3").size(), 3u);
  EXPECT_TRUE(bridge_.Requests().empty());  // no probe for a known bridge
}

TEST_F(HueDiscoveryTest, UnknownBridgeOutsideAFirstScanIsLeftAlone) {
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "]");
  const std::string before = lights_.ToString();
  for (int mode : {0, 1, 20}) {
    Detect(mode);
    EXPECT_EQ(lights_.ToString(), before) << "mode " << mode;
  }
  EXPECT_TRUE(bridge_.Requests().empty());
}

TEST_F(HueDiscoveryTest, UnusableAnswersChangeNothing) {
  const std::string answers[] = {
      "",
      "[]",
      "<html><body>Service unavailable</body></html>",
      R"([{"error":{"type":1,"description":"rate limited"}}])",
      R"([{"id":")" + std::string(kNewId) + R"("}])",
      R"([{"internalipaddress":"10.77.0.2"}])",
      "[1,2]",
      // An id that is not a key, or an address that is not an IPv4 address, is ignored.
      "[" + Listing("a1b2c3' or @id!='", "10.77.0.2") + "]",
      "[" + Listing("a1b2c3", "10.77.0.2/x#") + "]",
      "[" + Listing(kNewId, "10.77.0.2:8080") + "]",
      "[" + Listing(kNewId, "bridge.example") + "]",
      R"([{"id":{"x":1},"internalipaddress":"10.77.0.2"}])",
  };
  const std::string before = lights_.ToString();
  for (const std::string& answer : answers) {
    service_.SetAnswer(answer);
    Detect(kFirstRunScan);
    EXPECT_EQ(lights_.ToString(), before) << answer;
  }
  EXPECT_TRUE(bridge_.Requests().empty());
  EXPECT_EQ(service_.Requests().size(), std::size(answers));
}

TEST_F(HueDiscoveryTest, FailedRequestsChangeNothing) {
  const std::string before = lights_.ToString();
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "]");
  {
    // The service's path is missing (404 without a body), or nothing listens there.
    ScopedEnv wrong("LUMIVANTA_HUE_DISCOVERY_URL", (service_.BaseUrl() + "/elsewhere").c_str());
    Detect(kFirstRunScan);
    ScopedEnv absent("LUMIVANTA_HUE_DISCOVERY_URL", "http://10.77.0.8");
    Detect(kFirstRunScan);
    ScopedEnv off("LUMIVANTA_HUE_DISCOVERY_URL", "");
    Detect(kFirstRunScan);
  }
  EXPECT_EQ(lights_.ToString(), before);
  EXPECT_TRUE(bridge_.Requests().empty());

  // The bridge named does not answer its probe: not registered.
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.6") + "]");
  Detect(kFirstRunScan);
  EXPECT_EQ(lights_.ToString(), before);
}

TEST_F(HueDiscoveryTest, SlowServiceChangesNothing) {
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "]");
  service_.SetAnswerDelay(7s);
  const std::string before = lights_.ToString();
  const auto start = std::chrono::steady_clock::now();
  std::promise<void> ended;
  {
    platform::ModuleLock lock;
    DetectPhilipsHueBridge(lights_, kFirstRunScan, [&ended] { ended.set_value(); });
  }
  // No thread waits for the service: the call returns at once, and the loop's only thread
  // stays free for other work meanwhile.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::promise<void> other;
  loop_.Post([&other] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(1s), std::future_status::ready);
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6500ms);
  EXPECT_EQ(lights_.ToString(), before);
  EXPECT_TRUE(bridge_.Requests().empty());
}

TEST_F(HueDiscoveryTest, ServiceCertificateIsChecked) {
  testsupport::TempFolder folder;
  const auto certificate = testsupport::MakeTestCertificate(folder.Path());
  HueDiscoveryStub secure("10.77.0.7", &certificate);
  secure.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "]");
  ScopedEnv url("LUMIVANTA_HUE_DISCOVERY_URL", secure.BaseUrl().c_str());
  const std::string before = lights_.ToString();
  Detect(kFirstRunScan);
  EXPECT_EQ(lights_.ToString(), before);
  EXPECT_TRUE(bridge_.Requests().empty());
}

TEST_F(HueDiscoveryTest, BridgeIdIsMatchedAsAWholeValue) {
  const std::string before = lights_.ToString();
  platform::ModuleLock lock;
  CheckPhilipsHueBridge(lights_, 0, "10.77.0.2", "a1b2c3' or @id!='");
  CheckPhilipsHueBridge(lights_, 0, "10.77.0.2", "a1b2c");
  EXPECT_EQ(lights_.ToString(), before);
  EXPECT_TRUE(bridge_.Requests().empty());
}

TEST_F(HueDiscoveryTest, TheModeCountsAsItStandsWhenTheServiceHasAnswered) {
  // The first scan ends while the service is still answering: the bridge is not registered.
  service_.SetAnswer("[" + Listing(kNewId, "10.77.0.2") + "]");
  service_.SetAnswerDelay(400ms);
  std::int64_t mode = kFirstRunScan;
  Await([&](std::function<void()> done) {
    DetectPhilipsHueBridge(lights_, mode, done);
    mode = 0;
  });
  EXPECT_TRUE(UnitsWithId(kNewId).empty());
  EXPECT_TRUE(bridge_.Requests().empty());
}

}  // namespace
}  // namespace LumivantaModule
