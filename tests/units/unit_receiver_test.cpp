// The unit receiver: reassembly, sender match, frame checks and the reply chains.
#include <thread>

#include "core/unit_registry.h"
#include "platform/ordered_write.h"
#include "units/reassembly_table.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// Each case feeds a fresh table with chunks from named senders, and `frame` says whether that very
// step must complete a packet. A packet is 29 bytes, so 10 + 19 completes one. A leftover 10
// followed by 29 makes 39, which is too much: both chunks must go, and the next 29 stands alone.
TEST(ReassemblyTable, FramesArePiecedTogetherPerSenderAndNothingLingers) {
  struct Step {
    const char* address;
    std::size_t size;
    int at_ms;
    bool frame;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"whole", {{"a", 29, 0, true}}},
      {"split 10 + 19", {{"a", 10, 0, false}, {"a", 19, 5, true}}},
      {"senders apart", {{"a", 10, 0, false}, {"b", 29, 1, true}, {"a", 19, 2, true}}},
      {"oversized, then whole", {{"a", 30, 0, false}, {"a", 29, 1, true}}},
      {"left-over 10 + 29 overflow",
       {{"a", 10, 0, false}, {"a", 29, 5, false}, {"a", 29, 6, true}}},
      {"stale fragment dropped", {{"a", 10, 0, false}, {"a", 29, 1100, true}}},
  };
  for (const Case& c : cases) {
    units::ReassemblyTable table;
    // Arrival times are handed to Append as offsets from one start, so the 1100 ms case needs no
    // real waiting.
    const auto start = units::ReassemblyTable::Clock::now();
    for (const Step& step : c.steps) {
      const auto frame = table.Append(step.address, std::string(step.size, 'x'),
                                      start + std::chrono::milliseconds(step.at_ms));
      EXPECT_EQ(frame.has_value(), step.frame) << c.name << " at " << step.at_ms;
      if (frame) {
        EXPECT_EQ(frame->size(), units::kPacketSize);
      }
    }
    // Checked after the last step, so an oversized or expired chunk must not leave an entry behind
    // either.
    EXPECT_TRUE(table.Empty()) << c.name;
  }
  units::ReassemblyTable table;
  const auto start = units::ReassemblyTable::Clock::now();
  table.Append("a", "12345", start);
  // A fragment still counts after 900 ms and no longer after 1100 ms; the exact limit between the
  // two is left open.
  EXPECT_TRUE(table.HasPending("a", start + 900ms));
  EXPECT_FALSE(table.HasPending("a", start + 1100ms));
}

// Position n in the lists belongs to input n. Input 6 reports function 6, contact 1 and event 1.
// The seventh contact is 1 on purpose, to show that btn7 gets no `nc` from it.
const json kOneUnit = {{"units",
                        {{{"ip", "10.77.0.2"},
                          {"port", 1000},
                          {"mac", "0.4.163.1.2.3"},
                          {"type", "LED5.2"},
                          {"functions", {1, 2, 3, 4, 5, 6, 7}},
                          {"contacts", {0, 1, 0, 1, 0, 1, 1}},
                          {"events", {1, 0, 0, 0, 0, 1, 1, 1}},
                          {"defaults", {{"levels", {50, 60}}, {"speeds", {10}}}}}}}};

class UnitReceiverTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    // Unit() takes the module lock again inside this block, so the lock has to be re-entrant.
    // Binding to port 0 lets the system choose a free port, which is then read back for the tests.
    port = Locked([&] {
      LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "0.4.163.1.2.3", "10.77.0.2",
                                             "1000", "LED5.2");
      xml::Node btn7 = Unit().AppendElement("btn7");
      btn7.SetAttribute("btnID", "7");
      Unit().SelectFirst("btn2").SetAttribute("delay", "12.7");
      state.MyUDPSock1->Bind(0);
      return state.MyUDPSock1->Port();
    });
  }
  // Looks the node up afresh and gives a handle into the live store. Use it inside Locked, as the
  // callers here do, because the lock taken in here ends on return.
  xml::Node Unit() {
    return Locked([&] { return state.LumivantaLightXML.SelectFirst("//unit"); });
  }
  void Send(const UnitCommandPacket& packet) {
    Locked([&] { LumivantaModule::SendToUnit(Unit(), packet); });
  }
  std::string BtnState() {
    return Locked([&] { return state.MyUDPSock1->btnState; });
  }
  // Sends ReadStoredLights and gives what the receiver kept once it has told it has taken a
  // reply; "" when it did not.
  std::string ReadStored(std::chrono::milliseconds wait = 1s) {
    bool answered = false;
    // The old answer is cleared and the callback set before the request goes out, so a quick reply
    // can't be missed nor an earlier one returned.
    Locked([&] {
      state.MyUDPSock1->btnState.clear();
      state.MyUDPSock1->StoredLightsAnswered = [&answered] { answered = true; };
    });
    Send(units::ReadStoredLightsPacket(3));
    // `answered` lives on this stack, so the callback is removed under the same lock that covered
    // the wait. Otherwise a reply after the timeout would write to a variable that is gone.
    Locked([&] {
      platform::WaitUntil([&] { return answered; }, wait);
      state.MyUDPSock1->StoredLightsAnswered = nullptr;
    });
    return answered ? BtnState() : "";
  }
  // Gives "missing" for an absent attribute, which keeps it apart from an empty one.
  std::string Attr(const std::string& input, const char* name) {
    return Locked([&] {
      const xml::Node element = Unit().SelectFirst(input);
      return element.HasAttribute(name) ? element.Attribute(name) : std::string("missing");
    });
  }
  std::string ToSelf() { return testsupport::SelfIp() + ":" + std::to_string(port); }

  testsupport::LightUnitSim sim{kOneUnit};
  int port = 0;
  // The thirteenth value, 10, lands in byte 2 + 12 = 14, the first speed byte, and so matches the
  // unit's default speed.
  const std::string stored =
      Frame(Code::ReadStoredLights, {50, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10});
};

// Only the first request is sent here; the other two must come from the receiver as it handles
// each reply.
TEST_F(UnitReceiverTest, InputSettingsChainCopiesWhatTheUnitHoldsAndSavesOnlyChanges) {
  Send(UnitCommandPacket(Code::ReadInputFunctions));
  const auto frames = CommandFrames(sim, "0", 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, Frame(Code::ReadInputContactTypes));
  EXPECT_EQ(frames[2].data, Frame(Code::ReadInputEventBroadcast));
  EXPECT_EQ(frames[2].PeerPort(), port);
  // The third frame is only the last request. Its reply must still arrive and be handled before
  // the `udp` values can be checked.
  sim.Sync();
  std::this_thread::sleep_for(100ms);

  struct Expected {
    const char* input;
    const char* delay;
    const char* nc;
    const char* udp;
  };
  const Expected expected[] = {
      {"btn1", "1", "missing", "1"},  // a reported 0 leaves a missing attribute missing
      {"btn2", "2", "1", "missing"},  // 12.7 stored, 2 reported
      {"btn6", "6", "1", "1"},
      {"btn7", "7", "missing", "1"},  // contact types cover six inputs only
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(Attr(e.input, "delay"), e.delay) << e.input;
    EXPECT_EQ(Attr(e.input, "nc"), e.nc) << e.input;
    EXPECT_EQ(Attr(e.input, "udp"), e.udp) << e.input;
  }
  platform::WaitForOrderedWrites();  // the handler's save lands after it
  const xml::Document saved = xml::Document::Parse(ReadFile(state.LumivantaLightXMLFile));
  EXPECT_EQ(saved.SelectFirst("//btn6").Attribute("udp"), "1");

  // Asked again, the unit reports what is stored: nothing is written.
  std::filesystem::remove(state.LumivantaLightXMLFile);
  // Without this, the three frames of the first round would satisfy the next wait at once.
  sim.ClearRecords();
  Send(UnitCommandPacket(Code::ReadInputFunctions));
  ASSERT_EQ(CommandFrames(sim, "0", 3).size(), 3u);
  // Leaves time for an unwanted save to show up before the file's absence is checked.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(std::filesystem::exists(state.LumivantaLightXMLFile));
}

TEST_F(UnitReceiverTest, SplitRepliesAreJoinedAndBadOnesDropped) {
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));

  sim.Command("fault 0 split 10");
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));
  sim.Command("fault 0 split 0");

  sim.Command("fault 0 wrongport on");  // not from the port its requests go to
  // An expected silence uses up the whole wait, hence the shorter 300 ms.
  EXPECT_EQ(ReadStored(300ms), "");
  sim.Command("fault 0 wrongport off");

  for (const char* markers : {"start", "end"}) {
    sim.Command(std::string("fault 0 markers ") + markers);
    EXPECT_EQ(ReadStored(300ms), "") << markers;
  }
  sim.Command("fault 0 markers ok");
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));

  // Truncated and oversized frames from the unit's own port.
  sim.Command("send 0 cmd " + ToSelf() + " " + Hex(std::string(30, '\xfe')));
  // The stray datagram has to be out before the next request, so that it comes ahead of the reply.
  sim.Sync();
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));
  sim.Command("send 0 cmd " + ToSelf() + " " + Hex(stored.substr(0, 10)));
  sim.Sync();
  EXPECT_EQ(ReadStored(300ms), "");  // 39 bytes: both dropped
  // The overflow cleared the sender's entry, so the next reply is whole again.
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));
}

TEST_F(UnitReceiverTest, AFailingReplyHandlerNeitherPoisonsTheNextFrameNorGoesOnWithItsChain) {
  Locked([&] { Unit().SetAttribute("type", "LED"); });  // no type number: ReadUnitInfo fails
  Send(UnitCommandPacket(Code::ReadUnitInfo));
  ASSERT_EQ(CommandFrames(sim, "0", 1).size(), 1u);
  sim.Sync();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));
  sim.Sync();
  // The two frames are ReadUnitInfo and the ReadStoredLights from ReadStored; a continued chain
  // would make three.
  EXPECT_EQ(sim.Received("0", "cmd").size(), 2u);  // no ReadChannelLevels after the failure
}

TEST_F(UnitReceiverTest, StoredLightsAreTakenOnlyFromTheAskedUnit) {
  Locked([&] { state.MyUDPSock1->StoredLightsFrom = "10.77.0.5"; });
  EXPECT_EQ(ReadStored(300ms), "");
  Locked([&] { state.MyUDPSock1->StoredLightsFrom = "10.77.0.2"; });
  EXPECT_EQ(Hex(ReadStored()), Hex(stored));
}

}  // namespace
}  // namespace unittest
