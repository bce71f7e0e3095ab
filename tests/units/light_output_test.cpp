// Light output, stored lights and manual takeover against simulated units: the whole frames each
// unit receives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// Runs light commands against two simulated units and compares the frames they record, byte for
// byte, with frames built by Frame. Store() supplies the XML document: a registry of units with
// button presets, and the settings L-1, L-off and M-1 that the tests switch. LightOutputTest loads
// it in SetUp and replaces the hue calls with a recorder, so hue units show up in hue_calls and
// not in the simulator. A test clears the records, acts under Locked, then reads the frames by
// unit index "0" or "1". Checks that nothing more was sent come after a Sync, some with a pause
// before it.
const json kTwoUnits = {{"units",
                         {{{"ip", "10.77.0.2"}, {"port", 1000}, {"mac", "0.4.163.1.2.3"}},
                          {{"ip", "10.77.0.3"}, {"port", 1234}, {"mac", "0.4.163.1.2.4"}}}}};

// A: the channel rule table; B: every channel on at 250 with speed 5.
const std::vector<std::string> kRuleChannels = {
    "1,99,8,w", "1.0,250,80,r", ",200,5,w", "0,200,5,w",   "1,1,9,NO",
    "1,1,9,nc", "1,0,9,NO",     "1,0,9,NC", "1,250,300,w",
};

// An input preset: the given channels, then off channels with speed 8.
std::vector<std::string> Preset(std::vector<std::string> channels) {
  // Pads to the twelve channels of a frame; a longer list would be cut to twelve.
  channels.resize(12, "0,251,8,w");
  return channels;
}

// Unit A's registry entry has six channels and presets 1 to 3, so presets 5 and 7 do not exist.
// The units in the settings carry their own addresses and channels, separate from the registry's.
// The bridge is typed "hue" in the registry but "HUE" in L-1, and still has to be recognised
// there.
std::string Store() {
  const std::string a = "mac=\"0.4.163.1.2.3\" ip=\"10.77.0.2\" port=\"1000\" type=\"LED5.2\"";
  const std::string b = "mac=\"0.4.163.1.2.4\" ip=\"10.77.0.3\" port=\"1234\" type=\"CCD2.0\"";
  const std::string all_on(12, 'x');
  std::vector<std::string> b_channels(12, "1,250,5,w");
  return "<LumivantaLight><myunits><units>"
         "<unit " +
         a + ">" +
         ChannelsXml(
             {"1,99,7,w", "1,250,0,NO", "1,1,0,NC", "1,0.5,0,NO", "1,0.5,0,NC", "0,50,9,w"}) +
         "<btn1 btnID=\"1\">" + ChannelsXml(Preset({"1,250,8,w"})) + "</btn1>" +
         "<btn2 btnID=\"2\">" + ChannelsXml(Preset({"0,251,8,w", "1,1,8,NO", "1,100,4,w"})) +
         "</btn2>" + "<btn3 btnID=\"3\">" + ChannelsXml(std::vector<std::string>(12, "0,251,8,w")) +
         "</btn3>" +
         "</unit>"
         "<unit " +
         b + ">" + ChannelsXml(b_channels) +
         "</unit>"
         "<unit mac=\"hue1\" id=\"hue1\" ip=\"10.77.0.9\" port=\"80\" type=\"hue\"/>"
         "</units></myunits><mysettings>"
         "<setting id=\"L-1\"><units>"
         "<unit " +
         a + ">" + ChannelsXml(kRuleChannels) +
         "</unit>"
         "<unit mac=\"hue1\" id=\"hue1\" ip=\"10.77.0.9\" port=\"80\" type=\"HUE\"/>"
         "<unit " +
         b + ">" + ChannelsXml(b_channels) +
         "</unit>"
         "</units></setting>"
         "<setting id=\"L-off\"><units><unit " +
         a + ">" + ChannelsXml({}) +
         "</unit></units></setting>"
         "<setting id=\"M-1\" man=\"1\"><units><unit " +
         a + ">" + ChannelsXml({"1,40,7,w", "1,40,7,w"}) +
         "</unit></units></setting>"
         "</mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>";
}

// The simulator is a member, so it already exists when SetUp runs. The base SetUp comes first,
// then the store, then the hue recorder, which captures this and appends to hue_calls.
class LightOutputTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    UseStore(Store());
    LumivantaModule::SetHueCalls({[this](const xml::Node& unit, double factor) {
                                    hue_calls.emplace_back(unit.Attribute("mac"), factor);
                                  },
                                  {},
                                  {}});
  }
  xml::Node RegistryA() { return Select("/LumivantaLight/myunits/units/unit[1]"); }

  testsupport::LightUnitSim sim{kTwoUnits};
  std::vector<std::pair<std::string, double>> hue_calls;
};

TEST_F(LightOutputTest, SettingAtADimFactorSendsEachUnitItsWholeFrame) {
  struct Case {
    double factor;
    std::vector<int> a_levels;
    int b_level;
  };
  // Taken from kRuleChannels: dimmed channels that are on keep their speed, with 300 cut to 250,
  // while relay channels and channels that are off or absent get 0.
  const std::vector<int> a_speeds = {8, 80, 0, 0, 0, 0, 0, 0, 250, 0, 0, 0};
  // Dimmed levels are value times factor, cut to a whole number: 99 at 0.5 gives 49, and 250 at
  // 0.01 gives 2. A relay (NO or NC, in either case) is not dimmed: NO with value 1 gives 250 for
  // any factor above zero and 0 otherwise, and NC is the reverse. Channels that are off, have an
  // empty state or are absent give 251, whereas a state of "1.0" counts as on.
  const Case cases[] = {
      {0.5, {49, 125, 251, 251, 250, 0, 0, 250, 125, 251, 251, 251}, 125},
      {0.01, {0, 2, 251, 251, 250, 0, 0, 250, 2, 251, 251, 251}, 2},
      {0, {0, 0, 251, 251, 0, 250, 0, 250, 0, 251, 251, 251}, 0},
      // Products out of the byte's range are clamped, never wrapped into LevelKeep or a marker.
      {2, {198, 250, 251, 251, 250, 0, 0, 250, 250, 251, 251, 251}, 250},
      {-1, {0, 0, 251, 251, 0, 250, 0, 250, 0, 251, 251, 251}, 0},
  };
  for (const Case& c : cases) {
    sim.ClearRecords();
    hue_calls.clear();
    Locked([&] { LumivantaModule::SetLightSetting("L-1", c.factor); });
    const auto a = CommandFrames(sim, "0", 1);
    const auto b = CommandFrames(sim, "1", 1);
    ASSERT_EQ(a.size(), 1u) << c.factor;
    ASSERT_EQ(b.size(), 1u) << c.factor;
    EXPECT_EQ(Hex(a[0].data), Hex(Frame(Code::SetLights, c.a_levels, a_speeds))) << c.factor;
    EXPECT_EQ(Hex(b[0].data),
              Hex(Frame(Code::SetLights, std::vector<int>(12, c.b_level), std::vector<int>(12, 5))))
        << c.factor;
    // The hue call gets the factor as passed in, so 2 and -1 arrive there without clamping.
    EXPECT_EQ(hue_calls, (std::vector<std::pair<std::string, double>>{{"hue1", c.factor}}));
  }
  // The records were cleared at the start of the last case, so this count covers that case alone.
  sim.Sync();
  EXPECT_EQ(sim.Received("0", "cmd").size(), 1u);  // one frame per unit, nothing more
}

// What one switch of L-1 at half light reaches: the units' frames, and the hue bridges handed
// the switch.
struct Switched {
  std::vector<std::string> frames;  // "<unit> <hex>"
  std::vector<std::pair<std::string, double>> hue;
  bool operator==(const Switched&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Switched.
void PrintTo(const Switched& s, std::ostream* out) {
  for (const std::string& frame : s.frames) *out << "\n  " << frame;
  for (const auto& [mac, factor] : s.hue) *out << "\n  hue " << mac << " " << factor;
}

// For each change the same switch runs four times: twice on a fresh store, where both must agree,
// once after the change, where the result must differ, and once on the store parsed again, where
// it must match the changed result. A kept frame that outlived its store entry would fail the
// third or the fourth run.
TEST_F(LightOutputTest, KeptFramesFollowEveryChangeOfTheStore) {
  // Some switches send nothing, so there is no frame count to wait for; a fixed pause and a Sync
  // take its place.
  const auto settle = [&] {
    std::this_thread::sleep_for(50ms);
    sim.Sync();
  };
  const auto switch_once = [&] {
    sim.ClearRecords();
    hue_calls.clear();
    Locked([&] { LumivantaModule::SetLightSetting("L-1", 0.5); });
    settle();
    Switched seen{{}, hue_calls};
    for (const SimRecord& r : sim.Records()) {
      // The unit index goes in front of the bytes, so a frame that moves to the other unit counts
      // as a difference even when its bytes are the same.
      if (r.received && r.socket == "cmd") seen.frames.push_back(r.unit + " " + Hex(r.data));
    }
    // The simulator reads the units' sockets in no fixed order.
    std::sort(seen.frames.begin(), seen.frames.end());
    return seen;
  };
  // XPath positions start at 1: in L-1, 1 is unit A, 2 the hue bridge and 3 unit B. The lookup
  // runs on each call, so it finds the node in whatever document is loaded by then.
  const auto setting_unit = [&](int n) {
    return state.LumivantaLightXML.SelectFirst("//setting[@id='L-1']/units/unit[" +
                                               std::to_string(n) + "]");
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"channel value",
       [&] { setting_unit(1).FirstElementChild("ch1").SetAttribute("value", "20"); }},
      {"channel off", [&] { setting_unit(3).FirstElementChild("ch4").SetAttribute("state", "0"); }},
      {"relay kind", [&] { setting_unit(3).FirstElementChild("ch2").SetAttribute("color", "NC"); }},
      {"address",
       [&] {
         // Unit A's entry now points at unit B's address, so both frames go to simulated unit "1"
         // and none to "0".
         setting_unit(1).SetAttribute("ip", "10.77.0.3");
         setting_unit(1).SetAttribute("port", "1234");
       }},
      {"hue bridge", [&] { setting_unit(3).SetAttribute("type", "hue"); }},
      {"unit removed", [&] { setting_unit(1).Remove(); }},
      {"unit added",
       [&] {
         // Built without speed or color attributes; the values 10 to 120 at half light make a
         // frame unlike the other two.
         const xml::Node added = setting_unit(1).Parent().AppendElement("unit");
         added.SetAttribute("ip", "10.77.0.2");
         added.SetAttribute("port", "1000");
         for (int n = 1; n <= 12; ++n) {
           const xml::Node ch = added.AppendElement("ch" + std::to_string(n));
           ch.SetAttribute("state", "1");
           ch.SetAttribute("value", std::to_string(10 * n));
         }
       }},
      {"setting renamed",
       [&] {
         // L-1 no longer exists after this, so the switch must send nothing, even though its
         // frames were kept a moment before.
         state.LumivantaLightXML.SelectFirst("//setting[@id='L-1']").SetAttribute("id", "L-9");
       }},
      // Another document at the same change count.
      {"store replaced",
       [&] {
         std::string text = Store();
         // The search is case-sensitive and so skips the registry's "hue", changing only the
         // bridge inside L-1. That entry is then no longer a hue unit.
         text.replace(text.find("type=\"HUE\""), 10, "type=\"LED\"");
         state.LumivantaLightXML = xml::Document::Parse(text);
       }},
  };
  for (const Change& change : changes) {
    // Starts each change from the original store, so that changes do not add up.
    UseStore(Store());
    const Switched before = switch_once();
    EXPECT_EQ(switch_once(), before) << change.what;  // kept, and the same
    Locked(change.make);
    const Switched after = switch_once();
    EXPECT_NE(after, before) << change.what;
    // The same store made anew, which nothing can have been kept for.
    UseStore(StoreText());
    EXPECT_EQ(switch_once(), after) << change.what;
  }

  // A factor that is no number keeps nothing that another factor could find.
  UseStore(Store());
  // NaN equals no number, itself included, and in an ordering by less-than it is neither below nor
  // above any other factor. A result kept under it could therefore be found for 0.5, which the
  // comparison with a newly parsed store rules out.
  Locked([&] { LumivantaModule::SetLightSetting("L-1", std::nan("")); });
  // Lets frames from the NaN switch arrive now, since switch_once clears the records first and
  // would count late ones as its own.
  settle();
  const Switched half = switch_once();
  UseStore(StoreText());
  EXPECT_EQ(switch_once(), half);
}

TEST_F(LightOutputTest, NothingIsSentForAUnitWithoutAnOnChannelOrAMissingPreset) {
  Locked([&] {
    LumivantaModule::SetLightSetting("L-off", 1.0);
    LumivantaModule::SetLightSetting("no-such-setting", 1.0);
    LumivantaModule::SetLightSetting("x' or '1'='1", 1.0);  // an id is a value, never query text
    // Preset 5 does not exist, so this sends nothing. Preset 1 on the next line is the one call
    // that does, and being last it would arrive behind any frame the others sent by mistake.
    LumivantaModule::SendLightsToUnit(RegistryA(), 1.0, 5);
    LumivantaModule::SendLightsToUnit(RegistryA(), 1.0, 1);
  });
  const auto frames = CommandFrames(sim, "0", 1);
  ASSERT_EQ(frames.size(), 1u);
  std::vector<int> levels(12, 251);
  levels[0] = 250;
  // The off channels of the preset are stored with speed 8, but SetLights carries 0 for them; only
  // channel 1 keeps its 8.
  std::vector<int> speeds(12, 0);
  speeds[0] = 8;
  EXPECT_EQ(Hex(frames[0].data), Hex(Frame(Code::SetLights, levels, speeds)));
  std::this_thread::sleep_for(200ms);
  sim.Sync();
  EXPECT_EQ(sim.Received("0", "cmd").size(), 1u);
  EXPECT_TRUE(sim.Received("1", "cmd").empty());
}

TEST_F(LightOutputTest, ReportFormAsksEachLightUnitForItsLevelsThroughTheForwarder) {
  Locked([&] { LumivantaModule::StartStatusForwarding("", 1); });
  // The levels are asked for after the lights have settled, without the call waiting for it.
  Locked([&] { LumivantaModule::SetLightSetting("L-1", 1.0, true); });
  for (const std::string unit : {"0", "1"}) {
    const auto frames = CommandFrames(sim, unit, 2);
    ASSERT_EQ(frames.size(), 2u) << unit;
    EXPECT_EQ(frames[0].data[1], Code::SetLights);
    EXPECT_EQ(Hex(frames[1].data), Hex(Frame(Code::ReadChannelLevels)));
    // The question leaves from the forwarder's port, so a unit that replies to the sender reaches
    // the forwarder.
    EXPECT_EQ(frames[1].PeerPort(), units::kForwarderPort);
    // Recorded by another process under load: only roughly half a second apart.
    EXPECT_GE(frames[1].ReachedUs() - frames[0].ReachedUs(), 250000) << unit;
  }
  EXPECT_EQ(hue_calls.size(), 1u);

  // Without the forwarder the lights go out and nobody is asked.
  Locked([&] { LumivantaModule::StopStatusForwarding(); });
  sim.ClearRecords();
  Locked([&] { LumivantaModule::SetLightSetting("L-1", 1.0, true); });
  // Longer than the half second or so before the levels are asked for, so a question sent by
  // mistake would be recorded by now.
  std::this_thread::sleep_for(800ms);
  sim.Sync();
  EXPECT_EQ(sim.Received("0", "cmd").size(), 1u);
}

// Stored relay levels follow the value: NO at 250 gives 250, NC at 1 gives 0, and 0.5 gives 125
// for both kinds. The channel that is off and the six absent ones give 251.
TEST_F(LightOutputTest, StoredLightsAreSentUnscaledAndRelayValuesAreCorrected) {
  Locked([&] {
    LumivantaModule::StoreLumivantaDefaultLights(RegistryA());
    LumivantaModule::StoreLumivantaBtnValues(RegistryA(), 3);
    LumivantaModule::StoreLumivantaBtnValues(RegistryA(), 7);  // no such preset
  });
  const auto frames = CommandFrames(sim, "0", 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Hex(frames[0].data),
            Hex(Frame(Code::StoreDefaultLights,
                      {99, 250, 0, 125, 125, 251, 251, 251, 251, 251, 251, 251}, {7})));
  // Unlike SetLights, the stored preset keeps the speed 8 of channels that are off.
  EXPECT_EQ(Hex(frames[1].data), Hex(Frame(Code::StoreInputLights(3), std::vector<int>(12, 251),
                                           std::vector<int>(12, 8))));
  // Channel 2 is a relay stored with 250, which is written back to the document as 1; the 0.5 of
  // channel 4 is left as it is.
  EXPECT_EQ(Select("/LumivantaLight/myunits/units/unit[1]/ch2").Attribute("value"), "1");
  EXPECT_EQ(Select("/LumivantaLight/myunits/units/unit[1]/ch4").Attribute("value"), "0.5");
  sim.Sync();
  EXPECT_EQ(sim.Received("0", "cmd").size(), 2u);
}

// A socket on the LAN side that hears broadcasts to port 6060.
class BroadcastListener {
 public:
  // The socket is opened and bound inside InLan, which puts it on the LAN side. The address is
  // left zero, meaning any local address, so broadcasts to the port are delivered too.
  BroadcastListener() {
    testsupport::InLan([&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(units::kForwarderPort);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    });
  }
  ~BroadcastListener() { ::close(fd_); }
  // Waits up to the given time for the first datagram, then 200 ms for each further one, and
  // returns what came once it stays quiet. With no datagram the result is empty.
  std::vector<std::string> Receive(std::chrono::milliseconds wait) {
    std::vector<std::string> texts;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, int(wait.count())) == 1) {
      char buffer[2048];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) break;
      texts.emplace_back(buffer, std::size_t(n));
      wait = 200ms;
    }
    return texts;
  }

 private:
  int fd_ = -1;
};

TEST_F(LightOutputTest, TakeoverKeepsTheSettingsChannelsAndReleasesThemAgain) {
  // Must be bound before the takeover, or the broadcasts would be sent while nobody listens; after
  // that they queue until Receive.
  BroadcastListener listener;
  const xml::Node setting = Select("//setting[@id='M-1']");
  Locked([&] {
    // The value 3 brings the frames for buttons 1 and 2; further down, 1 brings button 1 alone and
    // 0 brings none, as one bit per button would.
    state.iptakeoverbtns = 3;
    state.ManualConflictBroadcast = true;
    LumivantaModule::set_auto_manual(setting, "1");
  });
  const auto taken = CommandFrames(sim, "0", 2);
  ASSERT_EQ(taken.size(), 2u);
  // M-1 holds channels 1 and 2. Where a held channel is on in the button's preset, the frame has
  // level 251 and speed 0 in its place. Preset 1 turns on channel 1, so just that speed drops to
  // 0, while channel 2 is off in the preset and keeps 8.
  std::vector<int> levels(12, 251), speeds(12, 8);
  speeds[0] = 0;
  const std::string first = Frame(Code::TakeoverLights(1), levels, speeds);
  EXPECT_EQ(Hex(taken[0].data), Hex(first));
  levels = std::vector<int>(12, 251);
  // Preset 2 turns on channels 2 and 3: channel 2 is held and gets speed 0, while channel 3 is
  // free and carries its own 100 at speed 4.
  levels[2] = 100;
  speeds = std::vector<int>(12, 8);
  speeds[1] = 0;
  speeds[2] = 4;
  EXPECT_EQ(Hex(taken[1].data), Hex(Frame(Code::TakeoverLights(2), levels, speeds)));

  const auto texts = listener.Receive(1000ms);
  ASSERT_EQ(texts.size(), 2u);
  std::string expected = "10.77.0.2 -  1 - ";
  // The cast comes first because char may be signed: a byte of 251 must read "251" and not "-5".
  for (const char byte : first) expected += std::to_string(static_cast<unsigned char>(byte)) + " ";
  EXPECT_EQ(texts[0], expected);

  sim.ClearRecords();
  Locked([&] {
    state.ManualConflictBroadcast = false;
    LumivantaModule::set_auto_manual(setting, "0");
  });
  const auto released = CommandFrames(sim, "0", 2);
  ASSERT_EQ(released.size(), 2u);
  // On release the presets go out in full: channel 1 is back to 250 at speed 8 for button 1, and
  // for button 2 the relay on channel 2 is back to 250, with a relay's speed 0.
  levels = std::vector<int>(12, 251);
  levels[0] = 250;
  EXPECT_EQ(Hex(released[0].data),
            Hex(Frame(Code::TakeoverLights(1), levels, std::vector<int>(12, 8))));
  levels = std::vector<int>(12, 251);
  levels[1] = 250;
  levels[2] = 100;
  speeds = std::vector<int>(12, 8);
  speeds[1] = 0;
  speeds[2] = 4;
  EXPECT_EQ(Hex(released[1].data), Hex(Frame(Code::TakeoverLights(2), levels, speeds)));
  EXPECT_TRUE(listener.Receive(300ms).empty());
}

TEST_F(LightOutputTest, ReleaseKeepsChannelsThatAnotherManualSettingHolds) {
  // A second manual setting holds channel 1 of the same unit.
  Locked([&] {
    xml::Node other = state.LumivantaLightXML.SelectFirst("//setting[@id='M-1']");
    xml::Node holder = state.LumivantaLightXML.SelectFirst("//setting[@id='L-1']");
    // Makes L-1 a manual setting too, so the release of M-1 has to leave L-1's channels alone.
    holder.SetAttribute("man", "1");
    state.iptakeoverbtns = 1;
    LumivantaModule::set_auto_manual(other, "0");
  });
  const auto frames = CommandFrames(sim, "0", 1);
  ASSERT_EQ(frames.size(), 1u);
  // L-1 holds channels 1 and 5 to 9 ("1.0" is not the stored "1"): kept; the rest carry the
  // preset, which is off there.
  std::vector<int> speeds(12, 8);
  for (int held : {0, 4, 5, 6, 7, 8}) speeds[held] = 0;
  EXPECT_EQ(Hex(frames[0].data),
            Hex(Frame(Code::TakeoverLights(1), std::vector<int>(12, 251), speeds)));
  // With no button selected, a takeover sends nothing, so the count below still holds just the
  // release frame.
  Locked([&] {
    state.iptakeoverbtns = 0;
    LumivantaModule::set_auto_manual(Select("//setting[@id='M-1']"), "1");
  });
  std::this_thread::sleep_for(200ms);
  sim.Sync();
  EXPECT_EQ(sim.Received("0", "cmd").size(), 1u);
}

}  // namespace
}  // namespace unittest
