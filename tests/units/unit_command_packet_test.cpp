/*
 * Checks the 29-byte command frames by comparing them with frames written out here byte by byte,
 * so that a layout error cannot hide behind the code under test. Builders turn channel lists,
 * input values and unit settings into a UnitCommandPacket, and Encode gives its bytes. Builders
 * that take a channel list return an empty optional when no frame is to be sent, which the tests
 * check before they read the packet. Parsing goes the other way and looks at the length and the
 * outer markers only.
 */
#include "units/unit_command_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace units {
namespace {

using Bytes = UnitCommandPacket::Bytes;

// A whole frame written out: code, the 12 level bytes, the 12 speed bytes, then 11, 12, 255.
Bytes Frame(std::uint8_t code, const std::array<std::uint8_t, 12>& levels,
            const std::array<std::uint8_t, 12>& speeds) {
  Bytes bytes{};
  bytes[0] = 254;
  bytes[1] = code;
  for (int i = 0; i < 12; ++i) {
    bytes[2 + i] = levels[i];
    // Channel k has its level in byte k + 1 and its speed in byte k + 13, so channel 12 uses bytes
    // 13 and 25.
    bytes[14 + i] = speeds[i];
  }
  bytes[26] = 11;
  bytes[27] = 12;
  bytes[28] = 255;
  return bytes;
}

// The colour decides how a channel is handled: "NO" and "NC" in any case are relays, while "w",
// "r" and an empty colour are dimmed.
Channel On(double value, double speed = 0, std::string color = "w") {
  return Channel{1, value, speed, std::move(color)};
}
Channel Off(double value = 0, double speed = 0, std::string color = "w") {
  return Channel{0, value, speed, std::move(color)};
}

// Twelve channels: the given ones first, the rest off.
std::vector<Channel> Channels(std::vector<Channel> first) {
  while (first.size() < 12) first.push_back(Off());
  return first;
}

// Stands in the level byte of a channel that the frame leaves as it is. Clamping stops at 250, so
// a level that is too large does not turn into this mark.
constexpr std::uint8_t K = LevelKeep;

TEST(UnitCommandPacket, EmptyRequestOfEveryReadCode) {
  for (std::uint8_t code :
       {UnitCommand::ReadChannelLevels, UnitCommand::ReadUnitInfo, UnitCommand::ReadInputFunctions,
        UnitCommand::ReadInputContactTypes, UnitCommand::ReadInputEventBroadcast}) {
    Bytes expected{};
    expected[0] = 254;
    expected[1] = code;
    expected[26] = 11;
    expected[27] = 12;
    expected[28] = 255;
    EXPECT_EQ(UnitCommandPacket(code).Encode(), expected) << int(code);
  }
  // Reading a stored preset names it twice: input 3 has store code 13, the request goes out with
  // code 53, and byte 2 repeats the 13. Bytes 3 to 25 stay zero.
  const Bytes stored = ReadStoredLightsPacket(UnitCommand::StoreInputLights(3)).Encode();
  EXPECT_EQ(stored[1], 53);
  EXPECT_EQ(stored[2], 13);
  EXPECT_EQ(std::count(stored.begin() + 3, stored.begin() + 26, 0), 23);
}

TEST(UnitCommandPacket, CodesOfInputCommands) {
  EXPECT_EQ(UnitCommand::StoreInputLights(1), 11);
  EXPECT_EQ(UnitCommand::StoreInputLights(7), 17);
  EXPECT_EQ(UnitCommand::TakeoverLights(1), 21);
  EXPECT_EQ(UnitCommand::TakeoverLights(7), 27);
}

TEST(UnitCommandPacket, ParseChecksLengthAndMarkersOnly) {
  const std::string good = UnitCommandPacket(UnitCommand::ReadUnitInfo).ToByteString();
  struct Case {
    std::string data;
    bool accepted;
  };
  std::string with_data = good;
  with_data[26] = 42;  // replies may carry data in bytes 26 and 27
  with_data[27] = 3;
  std::string bad_start = good;
  bad_start[0] = char(253);
  std::string bad_end = good;
  bad_end[28] = 0;
  // Only 29 bytes are accepted. The version with one more 0xff is refused although it still ends
  // in the end marker.
  const std::vector<Case> cases = {
      {good, true},     {with_data, true},           {bad_start, false},
      {bad_end, false}, {good.substr(0, 28), false}, {good + '\xff', false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto packet = UnitCommandPacket::Parse(c.data);
    EXPECT_EQ(packet.has_value(), c.accepted) << c.data.size();
    if (packet) {
      // For the frame with data this shows that 42 and 3 survive parsing and are not replaced by
      // the usual 11 and 12.
      EXPECT_EQ(packet->ToByteString(), c.data);
    }
  }
}

TEST(UnitCommandPacket, SettersClampAndRejectChannelsOutsideTwelve) {
  UnitCommandPacket packet(UnitCommand::SetLights);
  packet.SetLevel(1, 251);
  packet.SetLevel(2, 1e300);
  // The value has to be limited before it is narrowed, because converting a double that does not
  // fit into a byte is undefined in C++.
  packet.SetLevel(3, -4);
  // This is NaN, for which every ordering comparison is false, so a plain pair of limit checks
  // would let it through. It has to end as 0.
  packet.SetLevel(4, 0.0 / 0.0);
  // Fractions are cut, not rounded: 99.9 becomes 99.
  packet.SetSpeed(12, 99.9);
  packet.KeepLevel(12);
  EXPECT_EQ(packet.Level(1), 250);
  EXPECT_EQ(packet.Level(2), 250);
  EXPECT_EQ(packet.Level(3), 0);
  EXPECT_EQ(packet.Level(4), 0);
  EXPECT_EQ(packet.Speed(12), 99);
  EXPECT_EQ(packet.Level(12), LevelKeep);
  // Channel numbers start at 1. Without the check, channel 13 would write byte 14, the first speed
  // byte, and channel 0 would overwrite the command code.
  EXPECT_THROW(packet.SetLevel(13, 1), std::out_of_range);
  EXPECT_THROW(packet.SetLevel(0, 1), std::out_of_range);
}

struct LiveCase {
  const char* name;
  std::vector<Channel> channels;
  double factor;
  std::optional<Bytes> frame;
};

TEST(SetLightsPacket, WholeFramesAtDimFactors) {
  // A dimmer level is scaled and then cut: 99 at 0.5 is 49.5 and is sent as 49, while its speed
  // stays unscaled. A relay knows only on and off: NO sends 250 when on, NC sends 0, and any
  // factor above 0 counts as on. Relays send speed 0. Channels whose state is not exactly 1 are
  // kept, and if no channel is on there is no frame at all.
  const std::vector<LiveCase> cases = {
      {"all off sends nothing", Channels({Off(250, 8), Off(1, 0, "NO")}), 1.0, std::nullopt},
      {"dimmer scaled, speed not; relays; off channel keeps",
       Channels({On(99, 8), On(1, 0, "NO"), On(1, 0, "NC"), On(1, 0, "nc"), Off(200, 7),
                 On(250, 80, "r")}),
       0.5,
       Frame(0, {49, 250, 0, 0, K, 125, K, K, K, K, K, K}, {8, 0, 0, 0, 0, 80, 0, 0, 0, 0, 0, 0})},
      {"factor 0: dimmers 0, NO off, NC on, still sent",
       Channels({On(99, 5), On(1, 3, "No"), On(1, 3, "NC")}), 0.0,
       Frame(0, {0, 0, 250, K, K, K, K, K, K, K, K, K}, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"relay at factor 0.01 counts as on", Channels({On(1, 0, "NO"), On(1, 0, "NC")}), 0.01,
       Frame(0, {250, 0, K, K, K, K, K, K, K, K, K, K}, {})},
      {"state 1.0 is on, other states are off",
       Channels({Channel{1.0, 10, 1, ""}, Channel{2, 10, 1, ""}, Channel{0.5, 10, 1, ""}}), 1.0,
       Frame(0, {10, K, K, K, K, K, K, K, K, K, K, K}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"factor above 1 clamps to full, never LevelKeep",
       Channels({On(200, 0), On(250, 0), On(126, 0)}), 2.0,
       Frame(0, {250, 250, 250, K, K, K, K, K, K, K, K, K}, {})},
      {"negative factor clamps to 0; NC relay then on",
       Channels({On(100, 0), On(1, 0, "NC"), On(1, 0, "NO")}), -1.0,
       Frame(0, {0, 250, 0, K, K, K, K, K, K, K, K, K}, {})},
      {"stored value 251 and speed 300 clamp", Channels({On(251, 300)}), 1.0,
       Frame(0, {250, K, K, K, K, K, K, K, K, K, K, K}, {250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"fewer than twelve channels send nothing", {On(100), On(100)}, 1.0, std::nullopt},
  };
  for (const LiveCase& c : cases) {
    const auto packet = SetLightsPacket(c.channels, c.factor);
    // Stops the test on a mismatch, because the comparison below dereferences the expected frame
    // whenever a packet exists.
    ASSERT_EQ(packet.has_value(), c.frame.has_value()) << c.name;
    if (packet) {
      EXPECT_EQ(packet->Encode(), *c.frame) << c.name;
    }
  }
}

// SetLevel throws for channel 13, so the builder has to stop after twelve entries instead of
// passing the extra one on.
TEST(SetLightsPacket, ThirteenthChannelIsIgnored) {
  std::vector<Channel> channels = Channels({On(10)});
  channels.push_back(On(99, 9));
  const auto packet = SetLightsPacket(channels, 1.0);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->Encode(),
            Frame(0, {10, K, K, K, K, K, K, K, K, K, K, K}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

struct StoredCase {
  const char* name;
  std::optional<UnitCommandPacket> packet;
  Bytes frame;
};

TEST(StoredLightsPackets, WholeFrames) {
  // Unlike live frames, stored ones are built even when every channel is off. Off channels lose
  // their speed in the defaults but keep it in a preset. Relay values are limited to 0 to 1 and
  // spread over 250: NO at 0.5 gives 125, NC at 1 gives 0 and NC at 0 gives 250.
  const std::vector<StoredCase> cases = {
      {"defaults all off: code 3, keep, speeds 0",
       StoreDefaultLightsPacket(Channels({Off(100, 8), Off(1, 8, "NO")})),
       Frame(3, {K, K, K, K, K, K, K, K, K, K, K, K}, {})},
      {"preset 3 all off keeps its speed",
       StoreInputLightsPacket(3, std::vector<Channel>(12, Off(0, 8))),
       Frame(13, {K, K, K, K, K, K, K, K, K, K, K, K}, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8})},
      {"dimmer unscaled, relays from the stored value",
       StoreDefaultLightsPacket(
           Channels({On(99, 7), On(250, 5, "NO"), On(1, 5, "NC"), On(0.5, 0, "no"),
                     On(0.5, 0, "NC"), On(0, 0, "NO"), On(0, 0, "NC")})),
       Frame(3, {99, 250, 0, 125, 125, 0, 250, K, K, K, K, K},
             {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"input 7 gives code 17; values clamp",
       StoreInputLightsPacket(7, Channels({On(400, 260), On(-3, 2), On(2, 0, "NC")})),
       Frame(17, {250, 0, 0, K, K, K, K, K, K, K, K, K}, {250, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const StoredCase& c : cases) {
    ASSERT_TRUE(c.packet) << c.name;
    EXPECT_EQ(c.packet->Encode(), c.frame) << c.name;
  }
  // As with live frames, a list of fewer than twelve channels yields no packet.
  EXPECT_FALSE(StoreDefaultLightsPacket(std::vector<Channel>(11, On(1))));
  EXPECT_FALSE(StoreInputLightsPacket(1, {}));
}

// A result means that the stored value needs replacing. Only a relay that is on and holds more
// than 1 gets one; dimmers and relays that are off are left alone.
TEST(StoredLightsPackets, RelayValueAboveOneIsCorrected) {
  EXPECT_EQ(CorrectedRelayValue(On(250, 0, "NO")), 1.0);
  EXPECT_EQ(CorrectedRelayValue(On(2, 0, "nc")), 1.0);
  EXPECT_FALSE(CorrectedRelayValue(On(1, 0, "NO")));
  EXPECT_FALSE(CorrectedRelayValue(On(250, 0, "w")));
  EXPECT_FALSE(CorrectedRelayValue(Off(250, 0, "NO")));
}

TEST(ConfigureUnitPackets, PwmAndHeatFillOnlyTheirBytes) {
  struct Case {
    UnitCommandPacket packet;
    std::uint8_t b2, b3, b4;
  };
  // PWM setting 4 on a dim type is sent as 3 with byte 4 set to 1; other types send the 4 itself.
  // The heat limit is held between 20 and 80, so 90 becomes 80 and 10 becomes 20. Each routine
  // leaves the other's byte at zero.
  const std::vector<Case> cases = {
      {SetPWMFrequencyPacket(1, true), 1, 0, 0},
      {SetPWMFrequencyPacket(4, true), 3, 0, 1},
      {SetPWMFrequencyPacket(4, false), 4, 0, 0},
      {SetTmaxPacket(90), 0, 80, 0},
      {SetTmaxPacket(10), 0, 20, 0},
      {SetTmaxPacket(75), 0, 75, 0},
  };
  for (const Case& c : cases) {
    Bytes expected = UnitCommandPacket(UnitCommand::ConfigureUnit).Encode();
    expected[2] = c.b2;
    expected[3] = c.b3;
    expected[4] = c.b4;
    EXPECT_EQ(c.packet.Encode(), expected);
  }
  // The prefix matches in any case, and a text shorter than the prefix does not match.
  EXPECT_TRUE(IsDimType("dim1.0"));
  EXPECT_FALSE(IsDimType("DI"));
}

TEST(InputSettingsPackets, WholeFrames) {
  const InputValues none{};
  // Input functions are not clamped like levels: 251 is the highest value kept, while 252, -1 and
  // a missing value all become 0. 12.7 is cut to 12.
  const InputValues mixed{12.7, 251, 252, -1, std::nullopt, 1, 3};
  struct Case {
    UnitCommandPacket packet;
    Bytes frame;
  };
  // For contact types 1.5 is cut to 1, but 2 gives 0. In the broadcast frame the first six places
  // belong to inputs 1 to 6, and places seven and eight both become 1 as soon as one of the seven
  // inputs is 1; a 2 does not count.
  const std::vector<Case> cases = {
      {SetInputFunctionsPacket(mixed), Frame(5, {12, 251, 0, 0, 0, 1, 3}, {})},
      {SetInputFunctionsPacket(none), Frame(5, {}, {})},
      {SetInputContactTypesPacket({1, 0, 2, 1.5, std::nullopt, 1, 1}),
       Frame(7, {1, 0, 0, 1, 0, 1, 1}, {})},
      {SetInputEventBroadcastPacket({1, 0, 2, 0, 0, 1, 0}), Frame(8, {1, 0, 0, 0, 0, 1, 1, 1}, {})},
      // Input 7 alone raises the any-input flag; its own byte is not sent.
      {SetInputEventBroadcastPacket({0, 0, 0, 0, 0, 0, 1}), Frame(8, {0, 0, 0, 0, 0, 0, 1, 1}, {})},
      {SetInputEventBroadcastPacket({0, 2, 0, 0, 0, 0, 2}), Frame(8, {}, {})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].packet.Encode(), cases[i].frame) << i;
  }
}

TEST(FactoryResetPackets, ThirteenFramesInOrder) {
  const std::vector<UnitCommandPacket> packets = FactoryResetPackets();
  ASSERT_EQ(packets.size(), 13u);
  std::vector<int> codes;
  for (const auto& p : packets) codes.push_back(p.Command());
  // The presets of inputs 1 to 6 follow the defaults, input 7 has none, and the live frame with
  // code 0 comes last.
  EXPECT_EQ(codes, (std::vector<int>{3, 11, 12, 13, 14, 15, 16, 4, 5, 6, 7, 8, 0}));
  EXPECT_EQ(packets[0].Encode(), Frame(3, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50},
                                       {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  // The preset of input 2 sets only channel 2 to full and keeps the others.
  EXPECT_EQ(packets[2].Encode(), Frame(12, {K, 250, K, K, K, K, K, K, K, K, K, K},
                                       {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  Bytes configure = UnitCommandPacket(UnitCommand::ConfigureUnit).Encode();
  // Here one frame carries both the PWM setting and the heat limit, which the single builders send
  // separately.
  configure[2] = 1;
  configure[3] = 75;
  EXPECT_EQ(packets[7].Encode(), configure);
  EXPECT_EQ(packets[9].Encode(), Frame(6, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, {}));
  EXPECT_EQ(packets[11].Encode(), Frame(8, {}, {}));
  EXPECT_EQ(packets[12].Encode(), Frame(0, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}, {}));
}

}  // namespace
}  // namespace units
