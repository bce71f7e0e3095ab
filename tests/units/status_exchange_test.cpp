// The StatusExchange in its two forms against simulated units.
#include <thread>

#include "core/unit_registry.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

using LumivantaModule::StatusExchange;
using LumivantaModule::StatusForm;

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

const json kTwoUnits = {
    {"units",
     {UnitConfig("10.77.0.2", "0.4.163.1.2.3", 41), UnitConfig("10.77.0.3", "0.4.163.1.2.4", 55)}}};

const std::string kHtml =
    "<p>Lumivanta LED driver Version: 5.2 (2.1, 3.4).</p><p>Input voltage: 12 V.</p>"
    "<p>PWM frequency: 1440 Hz.</p><p>Circuit temp: 41°C.</p><p>The unit is operating at "
    "reduced efficiency due to the heat threshold (99.6%).</p>"
    "<p>Energy consumption: 73.8W (95.2%)</p><p>&nbsp;</p>"
    "<p>Hall &lt;main&gt;: 100% (60.0W)</p><p>Channel 2: 50% (3.8W)</p>"
    "<p>Channel 3: 100% (10.0W)</p><p>Channel 4: 0.4% (.0W)</p>";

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
        unit.SetAttribute("channels", "4");
        unit.SelectFirst("ch1").SetAttribute("watt", "60");
        unit.SelectFirst("ch1").SetText("Hall <main>");
        unit.SelectFirst("ch2").SetAttribute("watt", "7.5");
        unit.SelectFirst("ch3").SetAttribute("watt", "10");
        unit.SelectFirst("ch3").SetAttribute("color", "NC");
      }
    });
  }
  xml::Node UnitAt(int n) {
    return Locked([&] { return state.LumivantaLightXML.Select("//unit").at(n); });
  }
  std::optional<std::string> Ask(int unit, StatusForm form, std::chrono::milliseconds limit) {
    platform::ModuleLock lock;
    StatusExchange exchange(*module);
    return exchange.Ask(UnitAt(unit), form, limit);
  }

  testsupport::LightUnitSim sim{kTwoUnits};
};

TEST_F(StatusExchangeTest, BothFormsGiveTheFinishedAnswer) {
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), kHtml);
  EXPECT_EQ(Locked([&] { return module->TotalWattage; }), 73.75);
  EXPECT_EQ(Locked([&] { return module->AvailableWattage; }), 77.5);

  EXPECT_EQ(Ask(0, StatusForm::Text, 2000ms), kText);
  EXPECT_EQ(Locked([&] { return module->UDPResultData; }), "480:2:70:0");
  EXPECT_EQ(Locked([&] { return module->TotalWattage; }), 73.75);  // the text form adds nothing
  Locked([&] {
    EXPECT_EQ(module->UDPSock1Mode, 0);
    EXPECT_EQ(module->UDPResult, "");
    EXPECT_EQ(module->UDPTempResult, "");
  });
}

TEST_F(StatusExchangeTest, SilentAndLateUnitsLeaveTheSlotsAlone) {
  sim.Command("fault 0 silent on");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_EQ(Locked([&] { return module->UDPSock1Mode; }), 0);

  sim.Command("fault 0 silent off");
  sim.Command("fault 0 late 700");
  EXPECT_EQ(Ask(0, StatusForm::Html, 500ms), std::nullopt);
  // The late replies still arrive (and the chain goes on), but nobody is waiting for them.
  ASSERT_TRUE(sim.WaitFor(
      [](const SimRecord& r) {
        return !r.received && r.data.size() == 29 && r.data[1] == Code::ReadChannelLevels;
      },
      3s));
  std::this_thread::sleep_for(100ms);
  Locked([&] {
    EXPECT_EQ(module->UDPResult, "");
    EXPECT_EQ(module->TotalWattage, 0);
  });
  sim.Command("fault 0 late 0");
  EXPECT_EQ(Ask(0, StatusForm::Html, 1200ms), kHtml);
}

TEST_F(StatusExchangeTest, TwoAskersAtOnceEachGetTheirOwnUnitsAnswer) {
  sim.Command("fault 0 late 300");
  std::optional<std::string> first, second;
  std::thread a([&] { first = Ask(0, StatusForm::Text, 2000ms); });
  std::thread b([&] { second = Ask(1, StatusForm::Text, 2000ms); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->find("Circuit temp: 41°C."), std::string::npos) << *first;
  EXPECT_NE(second->find("Circuit temp: 55°C."), std::string::npos) << *second;
  EXPECT_EQ(Locked([&] { return module->UDPSock1Mode; }), 0);
}

}  // namespace
}  // namespace unittest
