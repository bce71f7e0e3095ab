// The StatusExchange in its two forms against simulated units.
#include <atomic>
#include <thread>

#include "core/unit_registry.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

using LumivantaModule::StatusExchange;
using LumivantaModule::StatusForm;

// Asks simulated units for their status through StatusExchange and compares the finished text,
// then tests the reply handler without a network. UnitConfig holds the raw reply values from which
// kHtml and kText are worked out by hand. StatusExchangeTest registers two units and sends real
// questions, either blocking through Ask or with callbacks. StatusTextTest fills the shared state
// as a waiting exchange would and passes frames straight to the handler. An answer is built up in
// shared fields of state, so the tests also check that these are empty again afterwards.
json UnitConfig(const char* ip, const char* mac, int temp) {
  return {{"ip", ip},
          {"port", 1000},
          {"mac", mac},
          {"type", "LED5.2"},
          {"channels", 4},
          {"temp", temp},
          {"voltage", 125},
          {"efficiency", 249},
          {"version", {2, 1, 3, 4}},
          {"heat", 70},
          {"pwm_multiplier", 3},
          {"levels", {250, 125, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9}}};
}

// The temperatures 41 and 55 differ so that an answer shows which unit it came from.
const json kTwoUnits = {
    {"units",
     {UnitConfig("10.77.0.2", "0.4.163.1.2.3", 41), UnitConfig("10.77.0.3", "0.4.163.1.2.4", 55)}}};

// Worked out from UnitConfig: voltage 125 is 12.5 V, cut to 12; the PWM rate is 480 * 3 = 1440;
// efficiency 249 of 250 is 99.6%. Channel 2 at level 125 is 50% of 7.5 W, or 3.75 W, shown as
// 3.8W. The total is 60 + 3.75 + 10 = 73.75 W, which is 95.2% of 77.5 W.
const std::string kHtml =
    "<p>Lumivanta LED driver Version: 5.2 (2.1, 3.4).</p><p>Input voltage: 12 V.</p>"
    "<p>PWM frequency: 1440 Hz.</p><p>Circuit temp: 41°C.</p><p>The unit is operating at "
    "reduced efficiency due to the heat threshold (99.6%).</p>"
    "<p>Energy consumption: 73.8W (95.2%)</p><p>&nbsp;</p>"
    "<p>Hall &lt;main&gt;: 100% (60.0W)</p><p>Channel 2: 50% (3.8W)</p>"
    "<p>Channel 3: 100% (10.0W)</p><p>Channel 4: 0.4% (.0W)</p>";

// The text form leaves the channel name unescaped, shows 3.75W without rounding to one decimal,
// and has no line for the total energy.
const std::string kText =
    "Lumivanta LED driver Version: 5.2 (2.1, 3.4).\nInput voltage: 12 V.\n"
    "PWM frequency: 1440 Hz.\nCircuit temp: 41°C. The unit is operating at reduced efficiency "
    "due to the heat threshold (99.6%).\n\n"
    "     Hall <main>: 100% @ 60W\n     Channel 2: 50% @ 3.75W\n     Channel 3: 100% @ 10W\n"
    "     Channel 4: 0.4% @ 0W\n";

class StatusExchangeTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    Locked([&] {
      for (const auto& [ip, mac] :
           {std::pair{"10.77.0.2", "0.4.163.1.2.3"}, std::pair{"10.77.0.3", "0.4.163.1.2.4"}}) {
        LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, mac, ip, "1000", "LED5.2");
      }
      for (const xml::Node& unit : state.LumivantaLightXML.Select("//unit")) {
        // Limits the answer to four channels, so the level 9 that the simulator reports for the
        // other eight appears in neither form.
        unit.SetAttribute("channels", "4");
        unit.SelectFirst("ch1").SetAttribute("watt", "60");
        // The angle brackets show the difference between the forms: escaped in HTML, unchanged in
        // text.
        unit.SelectFirst("ch1").SetText("Hall <main>");
        unit.SelectFirst("ch2").SetAttribute("watt", "7.5");
        unit.SelectFirst("ch3").SetAttribute("watt", "10");
        // An NC channel reads in reverse, so the reported level 0 means 100%, or 10 W. Channel 4
        // gets no watt value and so counts as 0 W.
        unit.SelectFirst("ch3").SetAttribute("color", "NC");
      }
    });
  }
  xml::Node UnitAt(int n) {
    return Locked([&] { return state.LumivantaLightXML.Select("//unit").at(n); });
  }
  // Each call has an exchange of its own, so two threads can ask at once. It is declared after the
  // lock and is therefore destroyed first, while the lock is still held.
  std::optional<std::string> Ask(int unit, StatusForm form, std::chrono::milliseconds limit) {
    platform::ModuleLock lock;
    StatusExchange exchange;
    return exchange.Ask(UnitAt(unit), form, limit);
  }

  testsupport::LightUnitSim sim{kTwoUnits};
};

TEST_F(StatusExchangeTest, BothFormsGiveTheFinishedAnswer) {
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), kHtml);
  // The sum is kept unrounded, although the page shows 73.8W.
  EXPECT_EQ(Locked([&] { return state.TotalWattage; }), 73.75);
  EXPECT_EQ(Locked([&] { return state.AvailableWattage; }), 77.5);

  EXPECT_EQ(Ask(0, StatusForm::Text, 2000ms), kText);
  // The first field is the PWM base, the second is one less than the multiplier (3 gives 2) and
  // the third is the heat value 70.
  EXPECT_EQ(Locked([&] { return state.UDPResultData; }), "480:2:70:0");
  EXPECT_EQ(Locked([&] { return state.TotalWattage; }), 73.75);  // the text form adds nothing
  Locked([&] {
    EXPECT_EQ(state.UDPSock1Mode, 0);
    EXPECT_EQ(state.UDPResult, "");
    EXPECT_EQ(state.UDPTempResult, "");
  });
}

// Covers a unit that never answers and one that answers after the limit. In both cases Ask returns
// nothing, and replies that come later must not reach the result or the wattage.
TEST_F(StatusExchangeTest, SilentAndLateUnitsLeaveTheSlotsAlone) {
  sim.Command("fault 0 silent on");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), std::nullopt);
  // A silent unit must use up the full limit, not end the wait early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_EQ(Locked([&] { return state.UDPSock1Mode; }), 0);

  sim.Command("fault 0 silent off");
  sim.Command("fault 0 late 700");
  // The limit of 500 ms runs out before the unit's delay of 700 ms.
  EXPECT_EQ(Ask(0, StatusForm::Html, 500ms), std::nullopt);
  // The late replies still arrive (and the chain goes on), but nobody is waiting for them.
  ASSERT_TRUE(sim.WaitFor(
      [](const SimRecord& r) {
        return !r.received && r.data.size() == 29 && r.data[1] == Code::ReadChannelLevels;
      },
      3s));
  // The simulator has recorded the reply as sent; this gives our side time to receive and handle
  // it before the fields are checked.
  std::this_thread::sleep_for(100ms);
  Locked([&] {
    EXPECT_EQ(state.UDPResult, "");
    // No question in this test has been answered yet, so a total above 0 could only come from the
    // late replies.
    EXPECT_EQ(state.TotalWattage, 0);
  });
  sim.Command("fault 0 late 0");
  // A full answer now shows that the abandoned questions left nothing behind that blocks or mixes
  // into the next one.
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), kHtml);
}

TEST_F(StatusExchangeTest, TwoAskersAtOnceEachGetTheirOwnUnitsAnswer) {
  // Slowing unit 0 makes it likely that one question is still open when the other thread asks, so
  // that the second has to wait its turn.
  sim.Command("fault 0 late 300");
  std::optional<std::string> first, second;
  std::thread a([&] { first = Ask(0, StatusForm::Text, 2000ms); });
  std::thread b([&] { second = Ask(1, StatusForm::Text, 2000ms); });
  // The results are written by the threads without a lock, so both must be joined before they are
  // read.
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->find("Circuit temp: 41°C."), std::string::npos) << *first;
  EXPECT_NE(second->find("Circuit temp: 55°C."), std::string::npos) << *second;
  EXPECT_EQ(Locked([&] { return state.UDPSock1Mode; }), 0);
}

}  // namespace
}  // namespace unittest

namespace unittest {
namespace {

// The reply handlers on their own: frames handed to them as the receiver would.
class StatusTextTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    Locked([&] {
      LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "m1", "10.77.0.2", "1000",
                                             "LED5.2");
      // Gives the unit a second entry with the same mac inside a setting, so that //unit finds two
      // elements. The channel count tests expect both to be updated.
      xml::Node copy = state.LumivantaLightXML.SelectFirst("//mysettings")
                           .AppendElement("setting")
                           .AppendElement("units")
                           .AppendElement("unit");
      copy.SetAttribute("mac", "m1");
      // Stands in for a waiting exchange: the handler writes its text only when the reply comes
      // from this address.
      state.MyUDPSock1->StatusAddress = "10.77.0.2";
      state.MyUDPSock1->StatusPort = 1000;
    });
  }
  // The first half of the answer for a ReadUnitInfo reply to an asker of `form`.
  std::string FirstHalf(const std::string& type, StatusForm form, std::vector<int> bytes,
                        int b26 = 0, int b27 = 0) {
    return Locked([&] {
      xml::Node unit = state.LumivantaLightXML.SelectFirst("//unit");
      unit.SetAttribute("type", type);
      state.StatusUnitType = type;
      // The form is carried in UDPResult itself: a bare address means HTML, and an "x" in front of
      // it means text.
      state.UDPResult = form == StatusForm::Html ? "10.77.0.2" : "x10.77.0.2";
      // Emptied before each frame, so the returned text comes from this reply alone.
      state.UDPTempResult.clear();
      const UnitCommandPacket frame = Packet(Code::ReadUnitInfo, bytes, {}, b26, b27);
      state.MyUDPSock1->Process_Cmd_51({"10.77.0.2", 1000, frame.ToByteString()}, frame, unit);
      return state.UDPTempResult;
    });
  }
};

TEST_F(StatusTextTest, ReadUnitInfoWording) {
  struct Case {
    const char* type;
    StatusForm form;
    std::vector<int> bytes;  // from byte 2: temperature, voltage, efficiency, ...
    int b27;
    const char* expected;
  };
  // The list starts at byte 2, so its last entry, index 14, is byte 16. There 1 gives the PWM
  // wording for a DIM type and 0 the 0-10V wording.
  const std::vector<int> dim_pwm = {30, 12, 250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<int> dim_analog = {30, 12, 250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The voltage rows mark where the number starts to be read as tenths: in HTML 79 stays 79 V but
  // 80 becomes 8 V, while in text 80 stays 80 V and 125 becomes 12 V. The PWM base changes with
  // the type: with multiplier 3, 2.9 gives 240 * 3 = 720 Hz and 3.0 gives 480 * 3 = 1440 Hz. The
  // type's letters may be in either case.
  const Case cases[] = {
      {"LED2.9", StatusForm::Html, {30, 79, 250}, 3, "Input voltage: 79 V."},
      {"LED2.9", StatusForm::Html, {30, 80, 250}, 3, "Input voltage: 8 V."},
      {"LED2.9", StatusForm::Text, {30, 80, 250}, 3, "Input voltage: 80 V."},
      {"LED2.9", StatusForm::Text, {30, 125, 250}, 3, "Input voltage: 12 V."},
      {"LED2.9", StatusForm::Html, {30, 12, 250}, 3, "<p>PWM frequency: 720 Hz.</p>"},
      {"LED3.0", StatusForm::Text, {30, 12, 250}, 3, "\nPWM frequency: 1440 Hz.\n"},
      {"DIM2.9", StatusForm::Text, dim_pwm, 3, "\nOperation mode: PWM signal @ 720 Hz.\n"},
      {"dim2.9", StatusForm::Html, dim_analog, 3, "<p>Operation mode: 0-10V dimmer.</p>"},
      {"LED2.9",
       StatusForm::Text,
       {30, 12, 250},
       1,
       "Circuit temp: 30°C. The unit is operating att normal efficiency (100%)."},
      {"CCD2.1",
       StatusForm::Html,
       {30, 12, 0},
       1,
       "<p>Lumivanta Constant Current Driver Version: 2.1 (0.0, 0.0).</p>"},
      {"CCD2.1", StatusForm::Html, {30, 12, 0}, 1, "heat threshold (0%).</p>"},
  };
  for (const Case& c : cases) {
    const std::string text = FirstHalf(c.type, c.form, c.bytes, 70, c.b27);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.type << ": " << text;
  }
  FirstHalf("LED5.2", StatusForm::Text, {30, 12, 250}, 70, 0);
  // A multiplier of 0 still goes through the subtraction and gives -1.
  EXPECT_EQ(Locked([&] { return state.UDPResultData; }), "480:-1:70:0");
  // An exchange with another unit is waiting: the reply writes nothing.
  Locked([&] { state.MyUDPSock1->StatusAddress = "10.77.0.3"; });
  EXPECT_EQ(FirstHalf("LED5.2", StatusForm::Text, {30, 12, 250}, 70, 3), "");
}

// The accepted types are not one range: 2.1 takes the count from the reply, but 5.1 does not and
// 5.2 does again.
TEST_F(StatusTextTest, ChannelCountFollowsTheUnitOnlyForNewerTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"LED2.0", ""}, {"LED2.1", "5"}, {"LED5.1", ""}, {"LED5.2", "5"}};
  for (const auto& c : cases) {
    // Named copies: lambdas may not capture structured bindings in every compiler yet.
    const char* type = c.first;
    const char* expected = c.second;
    Locked([&] {
      // Without this, the 5 written for LED2.1 would still be there when LED5.1 is expected to
      // write nothing.
      for (const xml::Node& unit : state.LumivantaLightXML.Select("//unit")) {
        unit.RemoveAttribute("channels");
      }
    });
    std::vector<int> bytes(13, 0);
    bytes[12] = 5;  // byte 14
    FirstHalf(type, StatusForm::Html, bytes);
    Locked([&] {
      for (const xml::Node& unit : state.LumivantaLightXML.Select("//unit")) {
        EXPECT_EQ(unit.Attribute("channels"), expected) << type;
      }
    });
  }
}

// A type number beyond int still counts as a newer type: a high PWM base and the channel count
// taken from the unit.
TEST_F(StatusTextTest, HugeTypeNumberCountsAsNewest) {
  std::vector<int> bytes(13, 0);
  bytes[12] = 7;  // byte 14
  // The number is far above the largest 32-bit int, 2147483647. Multiplier 2 with the base 480
  // gives 960 Hz, where the lower base of 240 would give 480 Hz.
  const std::string text = FirstHalf("LED9999999999.1", StatusForm::Text, bytes, 0, 2);
  EXPECT_NE(text.find("PWM frequency: 960 Hz."), std::string::npos) << text;
  Locked([&] {
    for (const xml::Node& unit : state.LumivantaLightXML.Select("//unit")) {
      EXPECT_EQ(unit.Attribute("channels"), "7");
    }
  });
}

}  // namespace
}  // namespace unittest

namespace unittest {
namespace {

// The status page's form: nobody waits; the turn and the answer each call back when they come.
TEST_F(StatusExchangeTest, WithoutWaitingTheTurnPassesInOrderAndTheAnswerCallsBack) {
  // Declared before the exchanges because their callbacks append to it and it has to outlive them.
  std::vector<std::string> log;
  platform::ModuleLock lock;
  // Three exchanges line up in the order they are made. The first has its turn at once, without
  // its callback being called, as the empty log shows later. It and the third are held by pointer
  // so that the test can end them at chosen moments.
  auto first = std::make_unique<StatusExchange>([&] { log.push_back("first granted"); });
  StatusExchange second([&] { log.push_back("second granted"); });
  auto third = std::make_unique<StatusExchange>([&] { log.push_back("third granted"); });
  EXPECT_TRUE(first->HasTurn());
  EXPECT_FALSE(second.HasTurn());
  third.reset();  // leaving the line passes nothing on

  std::atomic<bool> answered{false};
  first->Send(UnitAt(0), StatusForm::Html, [&] { answered = true; });
  EXPECT_EQ(first->TakeAnswer(), std::nullopt);  // asked, not answered yet: the question ends
  // Asks again after the dropped question; the answer must be one complete kHtml, with nothing
  // doubled from the first attempt.
  first->Send(UnitAt(0), StatusForm::Html, [&] { answered = true; });
  ASSERT_TRUE(platform::WaitUntil([&] { return answered.load(); }, 2s));
  EXPECT_EQ(first->TakeAnswer(), kHtml);
  // Taking the answer does not give up the turn; that happens when the exchange is destroyed.
  EXPECT_TRUE(log.empty());
  first.reset();
  // The next in line is called during the reset itself, and the third, which left earlier, is not
  // called at all.
  EXPECT_EQ(log, (std::vector<std::string>{"second granted"}));
  EXPECT_TRUE(second.HasTurn());
  EXPECT_EQ(state.UDPSock1Mode, 0);
  EXPECT_EQ(state.UDPResult, "");
}

}  // namespace
}  // namespace unittest
