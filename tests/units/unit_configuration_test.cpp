// Unit configuration: the ConfigureUnit frames of the PWM and heat settings.
#include "core/message_box.h"
#include "core/unit_registry.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// The type given here does not decide the frames. The tests change the type in the store, and
// setting 4 goes out as 4 for a stored CCD2.0 although the simulator says DIM2.0.
const json kOneUnit = {{"units", {{{"ip", "10.77.0.2"}, {"port", 1000}, {"type", "DIM2.0"}}}}};

class UnitConfigurationTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    Locked([&] {
      LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "m1", "10.77.0.2", "1000",
                                             "CCD2.0");
    });
    core::SetMessageBoxHandler([this](const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to be removed before the fixture is destroyed.
    core::SetMessageBoxHandler({});
    UnitProtocolTest::TearDown();
  }
  xml::Node Unit() { return Select("//unit"); }

  testsupport::LightUnitSim sim{kOneUnit};
  std::vector<std::string> messages;
};

TEST_F(UnitConfigurationTest, EachRoutineFillsOnlyItsOwnBytes) {
  struct Case {
    const char* type;
    bool pwm;
    int argument;
    int byte2, byte3, byte4;
  };
  const Case cases[] = {
      {"CCD2.0", true, 4, 4, 0, 0},    {"DIM2.0", true, 1, 1, 0, 0},
      {"dim2.0", true, 4, 3, 0, 1},    {"CCD2.0", false, 90, 0, 80, 0},
      {"CCD2.0", false, 10, 0, 20, 0}, {"DIM2.0", false, 75, 0, 75, 0},
  };
  for (const Case& c : cases) {
    // Without this, the frame of the previous case would satisfy the wait for one frame below.
    sim.ClearRecords();
    Locked([&] {
      // Reset for each case, so that the 20 checked afterwards must come from this call and not
      // from the one before.
      state.UDPSock1Mode = 0;
      Unit().SetAttribute("type", c.type);
      if (c.pwm) {
        LumivantaModule::SetPWMFrequency(c.argument, Unit());
      } else {
        LumivantaModule::SetTmax(c.argument, Unit());
      }
      EXPECT_EQ(state.UDPSock1Mode, 20);
    });
    const auto frames = CommandFrames(sim, "0", 1);
    ASSERT_EQ(frames.size(), 1u) << c.type << " " << c.argument;
    EXPECT_EQ(Hex(frames[0].data), Hex(Frame(Code::ConfigureUnit, {c.byte2, c.byte3, c.byte4})))
        << c.type << " " << c.argument;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(UnitConfigurationTest, AFrameThatCannotBeSentShowsTheMessage) {
  Locked([&] {
    // Both kinds of failure, a unit without an address and an empty node, end in a message and
    // throw nothing to the caller. The text is compared exactly, spelling included.
    Unit().SetAttribute("ip", "");
    LumivantaModule::SetTmax(50, Unit());
    LumivantaModule::SetPWMFrequency(2, xml::Node());
  });
  EXPECT_EQ(messages,
            std::vector<std::string>(2, "An exception error ocurred in GetLumivantaUnitStatus."));
}

}  // namespace
}  // namespace unittest
