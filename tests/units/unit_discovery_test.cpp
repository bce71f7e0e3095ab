// Discovery end to end: DiscoveryWindows against simulated units on the LAN.
#include <thread>

#include "platform/ordered_write.h"
#include "support/eventually.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// Each unit has its own port and type, so values mixed up between replies would show in the store.
const json kThreeUnits = {{"units",
                           {{{"ip", "10.77.0.2"},
                             {"port", 1000},
                             {"mac", "0.4.163.1.2.3"},
                             {"type", "LED5.2"},
                             {"channels", 6}},
                            {{"ip", "10.77.0.3"},
                             {"port", 1234},
                             {"mac", "0.4.163.1.2.4"},
                             {"type", "DIM3.1"},
                             {"channels", 4}},
                            {{"ip", "10.77.0.4"},
                             {"port", 2000},
                             {"mac", "0.4.163.1.2.5"},
                             {"type", "LED5.1"},
                             {"channels", 3}}}}};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 4s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // Asks once more after the limit, so a condition that came true during the last sleep still
  // counts.
  return condition();
}

class UnitDiscoveryTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    Locked([&] {
      // Short ticks let a whole window pass quickly; OpenWindow makes up for units that answer
      // more slowly than that.
      state.MyDelayTimer->SetPeriod(150);
      // Only the second of the three callbacks is filled in; it counts how often a scan starts the
      // hue detection.
      LumivantaModule::SetHueCalls({{}, [this] { ++hue_detections; }, {}});
    });
  }

  // Opens a window whose ticks after the lookup wait until `answered` holds (asked under the
  // module lock, as a tick runs): on a loaded machine the simulated units may answer after a window
  // of the test's short ticks has closed. The window is the daemon's: when the lookup goes out,
  // how many ticks follow it, what each does.
  void OpenWindow(std::int64_t mode, std::function<bool()> answered) {
    Locked([&] {
      units::delayTimer& timer = *state.MyDelayTimer;
      // The wrapper goes in before the window opens and under the same lock, so no tick can run
      // without it. A tick that is held back returns before Event_Action, and the daemon's own
      // tick handling does not see it.
      timer.Action = [&timer, answered = std::move(answered)] {
        if (timer.tics >= 2 && !answered()) return;
        timer.Event_Action();
      };
      LumivantaModule::OpenDiscoveryWindow(mode);
    });
  }

  void AwaitWindowClosed() {
    // The timer must be off before the writes are awaited. The other way round, the wait could end
    // before the closing tick has queued its save.
    ASSERT_TRUE(Eventually(
        [&] {
          return Locked(
              [&] { return state.MyDelayTimer->GetMode() == platform::Timer::Mode::Off; });
        },
        testsupport::kEventLimit));
    platform::WaitForOrderedWrites();  // the closing tick's save lands after its handler
  }

  void RunWindow(std::int64_t mode, std::function<bool()> answered) {
    OpenWindow(mode, std::move(answered));
    AwaitWindowClosed();
  }

  // Unlocked, for the window's ticks.
  std::vector<xml::Node> RegistryNow() {
    return state.LumivantaLightXML.Select("/LumivantaLight/myunits/units/unit");
  }
  std::string AddressNow(const std::string& mac) {
    // The MAC is passed as a variable and not pasted into the path. An unknown MAC gives an empty
    // address, so a test can wait until it is no longer empty.
    return state.LumivantaLightXML
        .SelectFirst("/LumivantaLight/myunits/units/unit[@mac=$mac]", {{"mac", mac}})
        .Attribute("ip");
  }

  // The lock covers only the selection. The nodes still refer to the live store, so tests take the
  // lock again to read their attributes.
  std::vector<xml::Node> Registry() {
    return Locked([&] { return RegistryNow(); });
  }

  int hue_detections = 0;
};

TEST_F(UnitDiscoveryTest, FirstRunScanRegistersTheUnitsAsksThemAndSavesTheStore) {
  testsupport::LightUnitSim sim(kThreeUnits);
  RunWindow(2, [this] { return RegistryNow().size() == 3; });
  // Closing the window puts the socket mode back to 0, whatever mode the scan ran in.
  EXPECT_EQ(Locked([&] { return state.UDPSock1Mode; }), 0);
  EXPECT_EQ(hue_detections, 1);

  // Each new unit was asked for its unit information, and then for its channel levels.
  for (const std::string unit : {"0", "1", "2"}) {
    const auto frames = CommandFrames(sim, unit, 2);
    ASSERT_EQ(frames.size(), 2u) << unit;
    EXPECT_EQ(Hex(frames[0].data), Hex(Frame(Code::ReadUnitInfo)));
    EXPECT_EQ(Hex(frames[1].data), Hex(Frame(Code::ReadChannelLevels)));
  }

  ASSERT_TRUE(std::filesystem::exists(state.LumivantaLightXMLFile));
  const xml::Document saved = xml::Document::Parse(ReadFile(state.LumivantaLightXMLFile));
  struct Expected {
    const char* mac;
    const char* ip;
    const char* port;
    const char* type;
    const char* name;
    std::size_t presets;
    const char* channels;
  };
  // The LED5.1 unit gets no presets and no channel count, although the simulator gives it 3
  // channels.
  const Expected expected[] = {
      {"0.4.163.1.2.3", "10.77.0.2", "1000", "LED5.2", "LED driver", 6, "6"},
      {"0.4.163.1.2.4", "10.77.0.3", "1234", "DIM3.1", "Dimmer", 6, "4"},
      {"0.4.163.1.2.5", "10.77.0.4", "2000", "LED5.1", "LED driver", 0, ""},
  };
  const std::vector<xml::Node> in_memory = Registry();
  ASSERT_EQ(in_memory.size(), 3u);
  for (const Expected& e : expected) {
    const xml::Node unit =
        saved.SelectFirst("/LumivantaLight/myunits/units/unit[@mac=$mac]", {{"mac", e.mac}});
    ASSERT_TRUE(unit) << e.mac;
    EXPECT_EQ(unit.Attribute("ip"), e.ip);
    EXPECT_EQ(unit.Attribute("port"), e.port);
    EXPECT_EQ(unit.Attribute("type"), e.type);
    EXPECT_EQ(unit.Attribute("name"), e.name);
    // Twelve channel elements are always present and the presets come on top: 18 elements for the
    // first two units, 12 for the last.
    EXPECT_EQ(unit.ElementCount(), 12 + e.presets) << e.mac;
    EXPECT_EQ(unit.Select("btn3/ch3").size(), e.presets ? 1u : 0u);
    // The channel count is checked in memory and not in the saved file.
    const xml::Node live = Locked([&] {
      return state.LumivantaLightXML.SelectFirst("//unit[@mac=$mac]", {{"mac", e.mac}});
    });
    EXPECT_EQ(Locked([&] { return live.Attribute("channels"); }), e.channels) << e.mac;
  }
}

TEST_F(UnitDiscoveryTest, ALaterScanFindsTheUnitsAtTheirNewAddressesWithoutSaving) {
  testsupport::LightUnitSim sim(kThreeUnits);
  RunWindow(2, [this] { return RegistryNow().size() == 3; });
  ASSERT_EQ(Registry().size(), 3u);
  // A light setting holds a copy of the first unit.
  Locked([&] {
    xml::Node units = state.LumivantaLightXML.SelectFirst("//mysettings")
                          .AppendElement("setting")
                          .AppendElement("units");
    xml::Node copy = units.AppendElement("unit");
    copy.SetAttribute("mac", "0.4.163.1.2.3");
    copy.SetAttribute("ip", "10.77.0.2");
    copy.SetAttribute("port", "1000");
  });
  // Taken before the units move, to compare with the file after the rescan.
  const std::string on_disk = ReadFile(state.LumivantaLightXMLFile);
  sim.Command("move 0 10.77.0.6");
  sim.Command("move 1 10.77.0.7");
  // The first scan has already raised the counter, so it is cleared to see what the rescan alone
  // does.
  hue_detections = 0;

  // The scheduler's rescan; the unit that stayed changes nothing when it answers.
  RunWindow(0, [this] {
    // Only the two units that moved are awaited. The third keeps its address, so its answer would
    // leave nothing to observe.
    return AddressNow("0.4.163.1.2.3") == "10.77.0.6" && AddressNow("0.4.163.1.2.4") == "10.77.0.7";
  });
  EXPECT_EQ(hue_detections, 0);
  EXPECT_EQ(Locked([&] { return state.UDPSock1Mode; }), 0);
  const auto units =
      Locked([&] { return state.LumivantaLightXML.Select("//unit[@mac='0.4.163.1.2.3']"); });
  // One is the registered unit and the other its copy in the light setting; the rescan has to
  // update both.
  ASSERT_EQ(units.size(), 2u);
  for (const xml::Node& unit : units) {
    EXPECT_EQ(Locked([&] { return unit.Attribute("ip"); }), "10.77.0.6");
    EXPECT_EQ(Locked([&] { return unit.Attribute("port"); }), "1000");
  }
  EXPECT_EQ(Select("//unit[@mac='0.4.163.1.2.4']").Attribute("ip"), "10.77.0.7");
  EXPECT_EQ(Select("//unit[@mac='0.4.163.1.2.5']").Attribute("ip"), "10.77.0.4");
  EXPECT_EQ(Registry().size(), 3u);
  // The new addresses live in memory only, because a rescan in mode 0 does not write the store.
  EXPECT_EQ(ReadFile(state.LumivantaLightXMLFile), on_disk);
}

TEST_F(UnitDiscoveryTest, HostileLookupRepliesChangeNoStoredByteAndTheScanStillSaves) {
  const std::string original =
      "<LumivantaLight><myunits><units>"
      "<unit mac=\"0.4.163.9.9.9\" ip=\"10.77.0.9\" port=\"1000\" type=\"LED5.1\"/>"
      "<unit mac=\"hue1\" id=\"hue1\" ip=\"10.77.0.8\" port=\"80\" type=\"hue\"/>"
      "</units></myunits><mysettings><setting id=\"L-1\"><units>"
      "<unit mac=\"0.4.163.9.9.9\" ip=\"10.77.0.9\" port=\"1000\"/></units></setting>"
      "</mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>";
  UseStore(original);
  // Taken from the loaded store and not from the literal above, so differences in how XML is
  // written out do not matter later.
  const std::string before = StoreText();
  testsupport::LightUnitSim sim(kThreeUnits);
  // Unit 0 answers with quotes in its MAC and unit 2 with eight fields, which leaves unit 1 as the
  // only one that can be registered.
  sim.Command("fault 0 lookup raw Ax' or '1'='1/1000/x/x/Lumivant/LED5.1/x");
  sim.Command("fault 2 lookup eight");
  const int port = Locked([&] {
    // Port 0 lets the system choose a free port, which is then read back so that the stray
    // datagrams can be aimed at the daemon's socket.
    state.MyUDPSock1->Bind(0);
    return state.MyUDPSock1->Port();
  });
  OpenWindow(2, [this] { return !AddressNow("0.4.163.1.2.4").empty(); });
  // A stray "A" and a lookup reply with a long type, both while the scan runs.
  const std::string to = testsupport::SelfIp() + ":" + std::to_string(port);
  sim.Command("send 1 cmd " + to + " " + Hex("A"));
  sim.Command("send 1 alt " + to + " " +
              Hex("A0.4.163.7.7.7/1000/x/x/Lumivant/" + std::string(40, 'T') + "/x"));
  // Both strays must have been sent before the window closes, or the test would not show how a
  // running scan treats them.
  ASSERT_TRUE(sim.WaitForCount([](const SimRecord& r) { return !r.received; }, 2, 1s).size() == 2);
  AwaitWindowClosed();

  // Only the one well-formed unit was added, and the scan saved the store.
  ASSERT_TRUE(std::filesystem::exists(state.LumivantaLightXMLFile));
  xml::Document saved = xml::Document::Parse(ReadFile(state.LumivantaLightXMLFile));
  // The two units stored from the start and the one added by the scan.
  EXPECT_EQ(saved.Select("/LumivantaLight/myunits/units/unit").size(), 3u);
  xml::Node added = saved.SelectFirst("//unit[@mac='0.4.163.1.2.4']");
  ASSERT_TRUE(added);
  EXPECT_EQ(added.Attribute("ip"), "10.77.0.3");
  // With the new unit taken out again, the rest must equal the store before the scan, byte for
  // byte.
  added.Remove();
  EXPECT_EQ(saved.ToString(), before);
}

TEST_F(UnitDiscoveryTest, AReplysPortIsItsLeadingNumberAndAPortWithoutOneIsRefused) {
  Locked([&] {
    // No scan runs here. The mode is set by hand and the replies go straight to the handler, so no
    // timer or network is involved.
    state.UDPSock1Mode = 2;
    for (const char* reply : {"A0.4.163.7.7.7/1001x/x/x/Lumivant/LED5.1/x",
                              "A0.4.163.7.7.8/x1001/x/x/Lumivant/LED5.1/x"}) {
      state.MyUDPSock1->Process_Lookup({"10.77.0.9", 1001, reply});
    }
  });
  const std::vector<xml::Node> units = Registry();
  // Only the reply with 1001x gets in, with its port cut to 1001; x1001 has no leading number and
  // leaves no unit behind.
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(Locked([&] { return units[0].Attribute("mac"); }), "0.4.163.7.7.7");
  EXPECT_EQ(Locked([&] { return units[0].Attribute("port"); }), "1001");
  // Handling a reply does not end the scan, so the mode stays as it was set.
  EXPECT_EQ(Locked([&] { return state.UDPSock1Mode; }), 2);
}

}  // namespace
}  // namespace unittest
