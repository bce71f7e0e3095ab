/*
 * Builds and checks the 29-byte packets exchanged with units. The constructor sets the markers and
 * fixed bytes, and the rest is filled in by channel or by parameter. Channel n has its level in
 * byte 1 + n and its speed in byte 13 + n, so levels take bytes 2 to 13 and speeds 14 to 25. The
 * three packets that carry lights share ChannelPacket and differ only in how a channel is turned
 * into its two bytes.
 */
#include "units/unit_command_packet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/xml_document.h"
#include "platform/ignoring_case.h"
#include "platform/whole_number.h"

namespace units {

std::uint8_t ClampLevel(double value) {
  return platform::SaturatedWholeNumber<std::uint8_t>(value, 0, LevelFull);
}

UnitCommandPacket::UnitCommandPacket(std::uint8_t command) {
  bytes_[0] = kStartMarker;
  bytes_[1] = command;
  bytes_[26] = kFixedByte26;
  bytes_[27] = kFixedByte27;
  bytes_[28] = kEndMarker;
}

std::optional<UnitCommandPacket> UnitCommandPacket::Parse(std::span<const std::uint8_t> data) {
  // Has to come before the copy, which would run past the fixed array with longer data.
  if (data.size() != kPacketSize) return std::nullopt;
  UnitCommandPacket packet;
  std::copy(data.begin(), data.end(), packet.bytes_.begin());
  if (!packet.HasValidMarkers()) return std::nullopt;
  return packet;
}

std::optional<UnitCommandPacket> UnitCommandPacket::Parse(std::string_view data) {
  return Parse(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Takes the bytes as they are; unlike Parse it does not look at the markers.
UnitCommandPacket UnitCommandPacket::FromBytes(const Bytes& bytes) {
  UnitCommandPacket packet;
  packet.bytes_ = bytes;
  return packet;
}

// Without this check a wrong channel would land in a neighbouring field: level 13 would be byte
// 14, the speed of channel 1.
int UnitCommandPacket::CheckedChannel(int channel) {
  if (channel < 1 || channel > kChannelCount) throw std::out_of_range("channel out of 1..12");
  return channel;
}

void UnitCommandPacket::SetLevel(int channel, double level) {
  bytes_.at(1 + CheckedChannel(channel)) = ClampLevel(level);
}

void UnitCommandPacket::SetSpeed(int channel, double speed) {
  bytes_.at(13 + CheckedChannel(channel)) = ClampSpeed(speed);
}

// Any other colour, an empty one included, counts as a dimmer.
ChannelKind KindOfColor(std::string_view color) {
  if (xml::NamesEqualIgnoringCase(color, "NO")) return ChannelKind::RelayNO;
  if (xml::NamesEqualIgnoringCase(color, "NC")) return ChannelKind::RelayNC;
  return ChannelKind::Dimmer;
}

bool IsDimType(std::string_view type) {
  return platform::StartsWithIgnoringCase(type, "DIM");
}

// The bytes for switching lights now. A dimmer of value 200 at factor 0.5 gets level 100. A relay
// cannot be dimmed, so any product above 0 switches it on, which for a normally closed one means
// level 0. A channel that is not on gets LevelKeep.
ChannelBytes LiveChannelBytes(const Channel& channel, double factor) {
  if (!IsOn(channel)) return {LevelKeep, 0};
  const double p = channel.value * factor;
  switch (KindOfColor(channel.color)) {
    case ChannelKind::RelayNO:
      return {static_cast<std::uint8_t>(p > 0 ? LevelFull : 0), 0};
    case ChannelKind::RelayNC:
      return {static_cast<std::uint8_t>(p > 0 ? 0 : LevelFull), 0};
    case ChannelKind::Dimmer:
      break;
  }
  return {ClampLevel(p), ClampSpeed(channel.dimspeed)};
}

// The bytes for values the unit stores, with no dim factor. `off_keeps_speed` matters only for a
// channel that is not on: its level is LevelKeep either way, but its speed is sent or set to 0.
ChannelBytes StoredChannelBytes(const Channel& channel, bool off_keeps_speed) {
  if (!IsOn(channel)) {
    return {LevelKeep, off_keeps_speed ? ClampSpeed(channel.dimspeed) : std::uint8_t{0}};
  }
  // Relay values run from 0 to 1 here, so a stored 100 counts as 1: LevelFull for "NO", and (1 -
  // 1) * LevelFull = 0 for "NC".
  const double relay_value = std::min(channel.value, 1.0);
  switch (KindOfColor(channel.color)) {
    case ChannelKind::RelayNO:
      return {ClampLevel(relay_value * LevelFull), 0};
    case ChannelKind::RelayNC:
      return {ClampLevel((1 - relay_value) * LevelFull), 0};
    case ChannelKind::Dimmer:
      break;
  }
  return {ClampLevel(channel.value), ClampSpeed(channel.dimspeed)};
}

// Nothing is returned when the value can stay: dimmers may well go above 1, and a relay that is
// not on is left alone.
std::optional<double> CorrectedRelayValue(const Channel& channel) {
  if (IsOn(channel) && KindOfColor(channel.color) != ChannelKind::Dimmer && channel.value > 1) {
    return 1.0;
  }
  return std::nullopt;
}

namespace {

template <typename Coder>
std::optional<UnitCommandPacket> ChannelPacket(std::uint8_t command,
                                               std::span<const Channel> channels, Coder code) {
  // Too few channels give no packet at all, not a partly filled one; channels beyond the twelfth
  // are ignored.
  if (channels.size() < static_cast<std::size_t>(kChannelCount)) return std::nullopt;
  UnitCommandPacket packet(command);
  for (int n = 1; n <= kChannelCount; ++n) {
    const ChannelBytes bytes = code(channels[n - 1]);
    packet.SetByte(1 + n, bytes.level);
    packet.SetByte(13 + n, bytes.speed);
  }
  return packet;
}

}  // namespace

std::optional<UnitCommandPacket> SetLightsPacket(std::span<const Channel> channels, double factor) {
  // With all twelve off, the packet would hold nothing but LevelKeep, so none is made. The size is
  // tested first so that `begin() + kChannelCount` stays within the span; a shorter list goes on
  // to ChannelPacket, which refuses it.
  if (channels.size() >= static_cast<std::size_t>(kChannelCount) &&
      std::none_of(channels.begin(), channels.begin() + kChannelCount, IsOn)) {
    return std::nullopt;
  }
  return ChannelPacket(UnitCommand::SetLights, channels,
                       [factor](const Channel& c) { return LiveChannelBytes(c, factor); });
}

std::optional<UnitCommandPacket> StoreDefaultLightsPacket(std::span<const Channel> channels) {
  return ChannelPacket(UnitCommand::StoreDefaultLights, channels,
                       [](const Channel& c) { return StoredChannelBytes(c, false); });
}

std::optional<UnitCommandPacket> StoreInputLightsPacket(int input,
                                                        std::span<const Channel> channels) {
  return ChannelPacket(UnitCommand::StoreInputLights(input), channels,
                       [](const Channel& c) { return StoredChannelBytes(c, true); });
}

namespace {
// Clamping keeps a large value from wrapping: 300 becomes 255, where a bare cast would give 44.
std::uint8_t ToByte(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}
}  // namespace

// For a dimmer, index 1 is a case of its own with parameter 3 at 0. Higher indexes move down by
// one with parameter 3 at 1, so index 3 sends 2 and 1. Other units get the index unchanged.
UnitCommandPacket SetPWMFrequencyPacket(int index, bool dim_unit) {
  UnitCommandPacket packet(UnitCommand::ConfigureUnit);
  if (!dim_unit) {
    packet.SetParam(1, ToByte(index));
  } else if (index == 1) {
    packet.SetParam(1, 1);
    packet.SetParam(3, 0);
  } else {
    packet.SetParam(1, ToByte(index - 1));
    packet.SetParam(3, 1);
  }
  return packet;
}

UnitCommandPacket SetTmaxPacket(int threshold) {
  UnitCommandPacket packet(UnitCommand::ConfigureUnit);
  // Thresholds outside 20 to 80 move to the nearer end: 95 is sent as 80.
  packet.SetParam(2, ToByte(std::clamp(threshold, 20, 80)));
  return packet;
}

namespace {

std::uint8_t InputByte(const std::optional<double>& value, int largest) {
  // Written as a negated `>=` so that NaN, which fails every comparison, gives 0 too.
  if (!value || !(*value >= 0)) return 0;
  return platform::WholeNumber<std::uint8_t>(*value, 0, static_cast<std::uint8_t>(largest))
      .value_or(0);
}

UnitCommandPacket InputPacket(std::uint8_t command, const InputValues& values, int inputs,
                              int largest) {
  UnitCommandPacket packet(command);
  for (int n = 1; n <= inputs; ++n) packet.SetParam(n, InputByte(values[n - 1], largest));
  return packet;
}

}  // namespace

UnitCommandPacket SetInputFunctionsPacket(const InputValues& delay) {
  return InputPacket(UnitCommand::SetInputFunctions, delay, 7, 251);
}

UnitCommandPacket SetInputContactTypesPacket(const InputValues& nc) {
  return InputPacket(UnitCommand::SetInputContactTypes, nc, 7, 1);
}

UnitCommandPacket SetInputEventBroadcastPacket(const InputValues& udp) {
  UnitCommandPacket packet = InputPacket(UnitCommand::SetInputEventBroadcast, udp, 6, 1);
  const bool any = std::any_of(udp.begin(), udp.end(),
                               [](const std::optional<double>& v) { return InputByte(v, 1) == 1; });
  // Both parameters sum up the inputs: with only input 3 broadcasting, parameters 3, 7 and 8 are
  // 1.
  packet.SetParam(7, any ? 1 : 0);
  packet.SetParam(8, any ? 1 : 0);
  return packet;
}

UnitCommandPacket ReadStoredLightsPacket(std::uint8_t store_command) {
  UnitCommandPacket packet(UnitCommand::ReadStoredLights);
  // The parameter is the command that stored the lights, which tells the unit which of its stores
  // to read.
  packet.SetParam(1, store_command);
  return packet;
}

// Returns thirteen packets in the order they are to be sent: default lights, six input presets,
// the configuration, four input settings and finally the live lights.
std::vector<UnitCommandPacket> FactoryResetPackets() {
  std::vector<UnitCommandPacket> packets;
  auto all_channels = [](std::uint8_t command, std::uint8_t level, std::uint8_t speed) {
    UnitCommandPacket packet(command);
    for (int n = 1; n <= kChannelCount; ++n) {
      packet.SetByte(1 + n, level);
      packet.SetByte(13 + n, speed);
    }
    return packet;
  };
  auto params = [](std::uint8_t command, int last, std::uint8_t value) {
    UnitCommandPacket packet(command);
    for (int n = 1; n <= last; ++n) packet.SetParam(n, value);
    return packet;
  };
  packets.push_back(all_channels(UnitCommand::StoreDefaultLights, 50, 10));
  for (int input = 1; input <= 6; ++input) {
    UnitCommandPacket packet = all_channels(UnitCommand::StoreInputLights(input), LevelKeep, 10);
    // Input n raises channel n to full and leaves the other eleven at LevelKeep.
    packet.SetByte(1 + input, LevelFull);
    packets.push_back(packet);
  }
  UnitCommandPacket configure(UnitCommand::ConfigureUnit);
  configure.SetParam(1, 1);
  configure.SetParam(2, 75);
  packets.push_back(configure);
  packets.push_back(params(UnitCommand::SetInputFunctions, 6, 0));
  packets.push_back(params(UnitCommand::SetInputSwitchModes, 6, 1));
  packets.push_back(params(UnitCommand::SetInputContactTypes, 6, 0));
  packets.push_back(params(UnitCommand::SetInputEventBroadcast, 8, 0));
  packets.push_back(all_channels(UnitCommand::SetLights, 50, 0));
  return packets;
}

}  // namespace units
