/*
 * Checks how a stored light setting turns into PUT requests for Hue bridges, and when those
 * requests go out. Body, lamp key and request are first tested as plain functions of XML nodes.
 * The later tests hand whole units or single lamps to a HueLampSender under the module lock and
 * read back what it passed to a recording transport, which can also forward to simulated bridges.
 * They pin down the pacing: an idle bridge gets its lamps at once, changes inside its window are
 * held back, and only the newest held-back state is sent when the window ends.
 */
#include "hue/hue_lamp_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/hue_bridge_sim.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using testsupport::RecordedHttpRequest;
using testsupport::SimulatedHueBridge;

// Lives for the whole process: asynchronous clients may still report to it after a test.
platform::EventLoop& Loop() {
  // The initializer runs once, so the first caller gets a loop that is already started. The loop
  // is never deleted, so no static destructor takes it down at exit while a late client still uses
  // it.
  static platform::EventLoop* loop = [] {
    auto* made = new platform::EventLoop(2);
    made->Start();
    return made;
  }();
  return *loop;
}

// A light setting's copies of two bridges. Bridge A lists its lamps under the keys 1, 3 and 4.
constexpr char kSetting[] = R"(<units>
<unit state="1" mac="a1b2c3" ip="10.77.0.2" port="80" type="hue" id="a1b2c3" usr="userA" name="hue bridge">
<ch1 state="1" value="128" hue="32768" sat="128" dimspeed="4" lampid="1">Hall</ch1>
<ch2 state="0" value="200" hue="100" sat="200" dimspeed="2" lampid="3">Desk</ch2>
<ch3 state="1" value="40" hue="1000" sat="255" dimspeed="10" lampid="4">Sofa</ch3>
</unit>
<unit state="1" mac="d4e5f6" ip="10.77.0.3" port="80" type="hue" id="d4e5f6" usr="userB" name="hue bridge">
<ch1 state="1" value="255" hue="0" sat="255" dimspeed="0" lampid="7">Porch</ch1>
<ch2 state="1" value="10" hue="65535" sat="0" dimspeed="1" lampid="2">Gate</ch2>
</unit>
</units>)";

// The time is taken when the sender hands the request over, so gaps between entries measure the
// sender's pacing without any network delay.
struct SentRequest {
  platform::HttpRequest request;
  std::int64_t at_us;
};

// Records what the sender hands out and, when asked, sends it for real.
class RecordingTransport {
 public:
  explicit RecordingTransport(bool forward = false) : forward_(forward) {}

  // The returned function captures this object, so the transport must outlive the sender. The
  // tests declare it first, which destroys it last.
  HueTransport Transport() {
    return [this](platform::HttpRequest request) {
      {
        // Held-back states arrive from another thread while the test thread waits in WaitForCount,
        // so the list needs the mutex. The inner block releases it before the request is
        // forwarded.
        std::lock_guard<std::mutex> guard(mutex_);
        // The request is copied here because forwarding below moves it away. Taking the time under
        // the lock keeps the entries in time order.
        sent_.push_back({request, platform::Microseconds()});
      }
      if (forward_) platform::HttpFetchAsync(Loop(), std::move(request), nullptr);
    };
  }
  // Returns a copy, so that a test can walk the list while later sends are still being added.
  std::vector<SentRequest> Sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  // Succeeds as soon as at least `count` requests were sent. A surplus request is not noticed
  // here, so the tests sleep a little afterwards and then compare the exact number.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Sent().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  bool forward_;
  mutable std::mutex mutex_;
  std::vector<SentRequest> sent_;
};

// Each test parses its own copy of kSetting, so attributes changed by one test do not reach the
// next.
class HueLampStateTest : public ::testing::Test {
 protected:
  HueLampStateTest()
      : document_(xml::Document::Parse(kSetting)),
        bridge_a_(document_.Root().ElementAt(0)),
        bridge_b_(document_.Root().ElementAt(1)) {}

  // Applies the units under the module lock, as an entry point does.
  void Apply(HueLampSender& sender, std::initializer_list<xml::Node> units, double dim = 1.0) {
    platform::ModuleLock lock;
    for (const xml::Node& unit : units) sender.SetPhilipsHueLights(unit, dim);
  }

  // Must stay declared before the two nodes: members are initialized in this order, and the nodes
  // are taken from the document's root.
  xml::Document document_;
  xml::Node bridge_a_;
  xml::Node bridge_b_;
};

// The static vector keeps each parsed document for the rest of the process, so the returned node
// does not depend on a document local to this call.
xml::Node Lamp(const char* attributes) {
  static std::vector<xml::Document> keep;
  keep.push_back(xml::Document::Parse(std::string("<ch5 ") + attributes + "/>"));
  return keep.back().Root();
}

// Bodies are compared as exact text, so spacing and member order count too. Brightness is value
// times factor: 40 x 0.5 gives 20, while 40 x 0.02 = 0.8 gives the off form, which drops hue, sat
// and bri but keeps transitiontime.
TEST_F(HueLampStateTest, BodyTable) {
  const struct {
    const char* lamp;
    double factor;
    const char* body;
  } cases[] = {
      {R"(value="128" hue="32768" sat="128" dimspeed="4")", 1.0,
       R"({"on": true, "hue": 32768, "sat": 128, "bri": 128, "transitiontime": 4})"},
      {R"(value="40" hue="1" sat="2" dimspeed="4")", 0.5,
       R"({"on": true, "hue": 1, "sat": 2, "bri": 20, "transitiontime": 4})"},
      // Brightness truncated toward zero; below 1 switches the lamp off.
      {R"(value="40" hue="1" sat="2" dimspeed="4")", 0.02, R"({"on": false, "transitiontime": 4})"},
      {R"(value="39.9" hue="1" sat="2" dimspeed="3")", 1.0,
       R"({"on": true, "hue": 1, "sat": 2, "bri": 39, "transitiontime": 3})"},
      {R"(value="255" hue="65535" sat="255" dimspeed="0")", 1.0,
       R"({"on": true, "hue": 65535, "sat": 255, "bri": 255, "transitiontime": 0})"},
      {R"(value="0" hue="1" sat="2" dimspeed="7")", 1.0, R"({"on": false, "transitiontime": 7})"},
      // Missing or odd attributes still give valid JSON: the number they read as, nothing else.
      {R"(value="100")", 1.0,
       R"({"on": true, "hue": 0, "sat": 0, "bri": 100, "transitiontime": 0})"},
      {R"(value="100" hue="12abc" sat="1, &quot;alert&quot;:&quot;lselect&quot;" dimspeed="x")",
       1.0, R"({"on": true, "hue": 12, "sat": 1, "bri": 100, "transitiontime": 0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HueLampStateBody(Lamp(c.lamp), c.factor), c.body) << c.lamp << " x " << c.factor;
  }
}

// A lampid counts only if all of it is a number: "4/../../x" does not yield 4 but falls back to
// the 3 of ch3. With no number in the name either, the key is empty.
TEST_F(HueLampStateTest, LampKeyAndRequest) {
  const std::pair<const char*, const char*> keys[] = {
      {R"(<ch2 lampid="4"/>)", "4"},
      // A stored unique id is no key: the number in the name is used.
      {R"(<ch12 lampid="00:17:88:01:00:bd:c7:b9-0b"/>)", "12"},
      {R"(<ch12/>)", "12"},
      {R"(<chx/>)", ""},
      {R"(<ch3 lampid="4/../../x"/>)", "3"},
  };
  for (const auto& [element, key] : keys) {
    EXPECT_EQ(HueLampKey(xml::Document::Parse(element).Root()), key) << element;
  }

  // The third child is ch3, but its lampid is 4, so the URL must name lamp 4 and not the position.
  const xml::Node lamp = bridge_a_.ElementAt(2);
  auto request = HueLampStateRequest(bridge_a_, lamp, 1.0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "PUT");
  EXPECT_EQ(request->url, "http://10.77.0.2/api/userA/lights/4/state");
  EXPECT_EQ(request->body,
            R"({"on": true, "hue": 1000, "sat": 255, "bri": 40, "transitiontime": 10})");
  EXPECT_TRUE(request->headers.empty());

  // Values that would leave the address or the path are not sent anywhere.
  const std::pair<const char*, const char*> unusable[] = {
      {"ip", "10.77.0.2:8080"}, {"ip", "evil.example/x#"}, {"ip", ""},
      {"usr", "a/b"},           {"usr", "../x"},           {"usr", ""},
  };
  for (const auto& [attribute, value] : unusable) {
    // Parsed anew for each case, so that one case's unusable value does not spoil the next, which
    // changes another attribute or sets its own value.
    const xml::Node unit = xml::Document::Parse(kSetting).Root().ElementAt(0);
    unit.SetAttribute(attribute, value);
    EXPECT_FALSE(HueLampStateRequest(unit, unit.ElementAt(0), 1.0)) << attribute << "=" << value;
  }
}

// Lamp 3 is left out because ch2 has state 0. The factor reaches each brightness: 128 x 0.5 = 64
// and 40 x 0.5 = 20.
TEST_F(HueLampStateTest, WholeUnitSendsEachSwitchedOnLampOnce) {
  RecordingTransport transport;
  HueLampSender sender(Loop(), transport.Transport());
  Apply(sender, {bridge_a_}, 0.5);
  // Read without waiting: lamps of an idle bridge are handed to the transport before
  // SetPhilipsHueLights returns.
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].request.url, "http://10.77.0.2/api/userA/lights/1/state");
  EXPECT_EQ(sent[0].request.body,
            R"({"on": true, "hue": 32768, "sat": 128, "bri": 64, "transitiontime": 4})");
  EXPECT_EQ(sent[1].request.url, "http://10.77.0.2/api/userA/lights/4/state");
  EXPECT_EQ(sent[1].request.body,
            R"({"on": true, "hue": 1000, "sat": 255, "bri": 20, "transitiontime": 10})");
}

TEST_F(HueLampStateTest, SettingWithTwoBridgesReachesEveryLampOfBoth) {
  SimulatedHueBridge a("10.77.0.2", "a1b2c3",
                       {{"1", "Hall", "u1"}, {"3", "Desk", "u3"}, {"4", "Sofa", "u4"}});
  SimulatedHueBridge b("10.77.0.3", "d4e5f6", {{"7", "Porch", "u7"}, {"2", "Gate", "u2"}});
  // The user names must equal the usr attributes in kSetting, as they become part of the request
  // path.
  a.AddUser("userA");
  b.AddUser("userB");
  RecordingTransport transport(/*forward=*/true);
  HueLampSender sender(Loop(), transport.Transport());
  Apply(sender, {bridge_a_, bridge_b_});
  EXPECT_EQ(transport.Sent().size(), 4u);  // the second bridge is not held back by the first

  const auto two_puts = [](const std::vector<RecordedHttpRequest>& requests) {
    return requests.size() >= 2;
  };
  ASSERT_TRUE(a.WaitForRequests(two_puts, 5s));
  ASSERT_TRUE(b.WaitForRequests(two_puts, 5s));
  std::this_thread::sleep_for(300ms);  // room for a request that should not come

  const std::map<std::string, std::string> expected_a = {
      {"/api/userA/lights/1/state",
       R"({"on": true, "hue": 32768, "sat": 128, "bri": 128, "transitiontime": 4})"},
      {"/api/userA/lights/4/state",
       R"({"on": true, "hue": 1000, "sat": 255, "bri": 40, "transitiontime": 10})"},
  };
  const std::map<std::string, std::string> expected_b = {
      {"/api/userB/lights/7/state",
       R"({"on": true, "hue": 0, "sat": 255, "bri": 255, "transitiontime": 0})"},
      {"/api/userB/lights/2/state",
       R"({"on": true, "hue": 65535, "sat": 0, "bri": 10, "transitiontime": 1})"},
  };
  for (const auto& [bridge, expected] : {std::pair{&a, expected_a}, std::pair{&b, expected_b}}) {
    std::map<std::string, std::string> received;
    for (const auto& request : bridge->Requests()) {
      EXPECT_EQ(request.method, "PUT");
      // The optional is dereferenced only when the check fails, and then it holds a value.
      EXPECT_FALSE(request.content_type) << *request.content_type;
      // emplace refuses a path that is already present, so a second PUT to the same lamp fails
      // here instead of silently replacing the first.
      EXPECT_TRUE(received.emplace(request.path, request.body).second) << "twice: " << request.path;
    }
    EXPECT_EQ(received, expected) << bridge->Ip();
  }
  EXPECT_EQ(a.LampState("4")["bri"], 40);
  EXPECT_EQ(a.LampState("3"), nlohmann::ordered_json::object());  // ch2 is not part of it
}

// Sets every lamp of `unit` to `value` (brightness) and `hue`.
void Paint(const xml::Node& unit, int value, int hue) {
  // Leaves state, sat and dimspeed alone, so ch2 of bridge A stays switched off and takes no part
  // in whole-unit sends after painting.
  platform::ModuleLock lock;
  for (const xml::Node& lamp : unit.ElementChildren()) {
    lamp.SetAttribute("value", std::to_string(value));
    lamp.SetAttribute("hue", std::to_string(hue));
  }
}

TEST_F(HueLampStateTest, BurstKeepsEachBridgeToItsRateAndEndsOnTheLastState) {
  SimulatedHueBridge a("10.77.0.2", "a1b2c3",
                       {{"1", "Hall", "u1"}, {"3", "Desk", "u3"}, {"4", "Sofa", "u4"}});
  SimulatedHueBridge b("10.77.0.3", "d4e5f6", {{"7", "Porch", "u7"}, {"2", "Gate", "u2"}});
  a.AddUser("userA");
  b.AddUser("userB");
  RecordingTransport transport(/*forward=*/true);
  HueLampSender sender(Loop(), transport.Transport());

  // 40 changes, 25 ms apart, last at least a second. That is longer than either bridge's window,
  // so every lamp is sent repeatedly during the burst.
  constexpr int kChanges = 40;
  for (int i = 1; i <= kChanges; ++i) {
    Paint(bridge_a_, i, i * 100);
    Paint(bridge_b_, i, i * 100);
    Apply(sender, {bridge_a_, bridge_b_});
    std::this_thread::sleep_for(25ms);
  }

  // Both bridges end on the last state: brightness kChanges on every lamp that takes part.
  const auto final_state = [&](const SimulatedHueBridge& bridge, const std::string& key) {
    // The predicate ignores the request list and reads the lamp itself. A lamp that has no
    // brightness yet counts as 0, which never equals kChanges.
    return bridge.WaitForRequests(
        [&](const auto&) { return bridge.LampState(key).value("bri", 0) == kChanges; }, 5s);
  };
  EXPECT_TRUE(final_state(a, "1"));
  EXPECT_TRUE(final_state(a, "4"));
  EXPECT_TRUE(final_state(b, "7"));
  EXPECT_TRUE(final_state(b, "2"));
  EXPECT_EQ(a.LampState("4")["hue"], kChanges * 100);

  // Sends of one lamp are at least 0.2 s per child of its unit apart, less the tenth that the
  // end of a send is truncated to.
  std::map<std::string, std::vector<std::int64_t>> times;
  for (const auto& sent : transport.Sent()) times[sent.request.url].push_back(sent.at_us);
  // Bridge A has three children, and the switched-off ch2 counts: 3 x 0.2 s - 0.1 s = 0.5 s.
  // Bridge B has two: 2 x 0.2 s - 0.1 s = 0.3 s.
  const std::map<std::string, std::int64_t> min_gap_us = {
      {"http://10.77.0.2/api/userA/lights/1/state", 500000},
      {"http://10.77.0.2/api/userA/lights/4/state", 500000},
      {"http://10.77.0.3/api/userB/lights/7/state", 300000},
      {"http://10.77.0.3/api/userB/lights/2/state", 300000},
  };
  // Four lamps and no more: a send to the switched-off lamp 3 would add a fifth URL.
  ASSERT_EQ(times.size(), min_gap_us.size());
  for (const auto& [url, at] : times) {
    ASSERT_GE(at.size(), 2u) << url;  // the burst outlasts a window: held back, then sent
    for (std::size_t i = 1; i < at.size(); ++i) {
      EXPECT_GE(at[i] - at[i - 1], min_gap_us.at(url)) << url << " send " << i;
    }
  }
}

// The first call opens bridge B's window. Of the two changes made inside it, only the second may
// go out, so brightness 99 must never show up.
TEST_F(HueLampStateTest, HeldBackStateGoesOutWhenTheWindowEnds) {
  RecordingTransport transport;
  HueLampSender sender(Loop(), transport.Transport());
  Apply(sender, {bridge_b_});
  ASSERT_EQ(transport.Sent().size(), 2u);
  const std::int64_t first = transport.Sent()[0].at_us;

  Paint(bridge_b_, 99, 5);
  Apply(sender, {bridge_b_});
  Paint(bridge_b_, 77, 6);
  Apply(sender, {bridge_b_});  // replaces the held-back state
  Apply(sender, {bridge_a_});  // another bridge is not held back
  // Two sends from bridge B's first call and two from bridge A; both repaints of B are still
  // waiting.
  EXPECT_EQ(transport.Sent().size(), 4u);

  ASSERT_TRUE(transport.WaitForCount(6, 3s));
  // Leaves time for a surplus send, such as the replaced state, to show up before the exact count
  // is checked.
  std::this_thread::sleep_for(500ms);
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_GE(sent[4].at_us - first, 300000);
  EXPECT_EQ(sent[4].request.body,
            R"({"on": true, "hue": 6, "sat": 255, "bri": 77, "transitiontime": 0})");
  // Entries 2 and 3 belong to bridge A, so 4 and 5 are bridge B's held-back lamps, in the order of
  // its children.
  EXPECT_EQ(sent[5].request.url, "http://10.77.0.3/api/userB/lights/2/state");
}

// A call for one lamp passes by the window that the whole-unit call has just opened, and also
// ignores state 0: the body says on.
TEST_F(HueLampStateTest, SingleLampGoesAtOnceWhateverItsState) {
  RecordingTransport transport;
  HueLampSender sender(Loop(), transport.Transport());
  Apply(sender, {bridge_a_});
  {
    platform::ModuleLock lock;
    // The lamp number counts from 1, so 2 is ch2 with lampid 3. Had 0.01 been applied, brightness
    // would be 2 instead of 200.
    sender.SetPhilipsHueLights(bridge_a_, 2, 0.01);  // ch2 has state "0"; dim is not used
    // Masterdimmer is what scales a single lamp: 200 x 0.5 = 100 in the last body.
    sender.Masterdimmer = 0.5;
    sender.SetPhilipsHueLights(bridge_a_, 2, 1.0);
    // The unit has only three lamps. The exception leaves nothing sent, so the total stays at two
    // plus two.
    EXPECT_THROW(sender.SetPhilipsHueLights(bridge_a_, 9, 1.0), std::out_of_range);
  }
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].request.url, "http://10.77.0.2/api/userA/lights/3/state");
  EXPECT_EQ(sent[2].request.body,
            R"({"on": true, "hue": 100, "sat": 200, "bri": 200, "transitiontime": 2})");
  EXPECT_EQ(sent[3].request.body,
            R"({"on": true, "hue": 100, "sat": 200, "bri": 100, "transitiontime": 2})");
}

// Sending ch1 on its own must also drop its waiting state. Otherwise brightness 50 would follow
// 222 when the window ends and put the lamp back to an older state.
TEST_F(HueLampStateTest, SingleLampReplacesItsHeldBackState) {
  RecordingTransport transport;
  HueLampSender sender(Loop(), transport.Transport());
  Apply(sender, {bridge_a_});
  Paint(bridge_a_, 50, 7);
  Apply(sender, {bridge_a_});  // held back
  {
    platform::ModuleLock lock;
    // Only the brightness changes here; hue 7 in the expected body still comes from Paint.
    bridge_a_.ElementAt(0).SetAttribute("value", "222");
    sender.SetPhilipsHueLights(bridge_a_, 1, 1.0);  // a newer state of ch1
  }
  // Two sends from the first call, one for the single lamp, and one at the end of the window for
  // lamp 4 alone.
  ASSERT_TRUE(transport.WaitForCount(4, 3s));
  std::this_thread::sleep_for(300ms);
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].request.url, "http://10.77.0.2/api/userA/lights/1/state");
  EXPECT_EQ(sent[2].request.body,
            R"({"on": true, "hue": 7, "sat": 128, "bri": 222, "transitiontime": 4})");
  EXPECT_EQ(sent[3].request.url, "http://10.77.0.2/api/userA/lights/4/state");
  EXPECT_EQ(sent[3].request.body,
            R"({"on": true, "hue": 7, "sat": 255, "bri": 50, "transitiontime": 10})");
}

}  // namespace
}  // namespace LumivantaModule
