// The 29-byte frame every command to a light unit and every reply from one travels in, and the
// rules that turn a channel's stored values into its level and speed bytes. Pure: no sockets, no
// stores.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace units {

inline constexpr std::size_t kPacketSize = 29;
inline constexpr int kChannelCount = 12;
inline constexpr std::uint8_t kStartMarker = 254;
inline constexpr std::uint8_t kFixedByte26 = 11;
inline constexpr std::uint8_t kFixedByte27 = 12;
inline constexpr std::uint8_t kEndMarker = 255;
inline constexpr std::uint8_t LevelFull = 250;
// Tells the unit to keep a channel's present level.
inline constexpr std::uint8_t LevelKeep = 251;

namespace UnitCommand {
inline constexpr std::uint8_t SetLights = 0;
inline constexpr std::uint8_t StoreDefaultLights = 3;
inline constexpr std::uint8_t ConfigureUnit = 4;
inline constexpr std::uint8_t SetInputFunctions = 5;
inline constexpr std::uint8_t SetInputSwitchModes = 6;
inline constexpr std::uint8_t SetInputContactTypes = 7;
inline constexpr std::uint8_t SetInputEventBroadcast = 8;
inline constexpr std::uint8_t StoreInputLightsBase = 10;
inline constexpr std::uint8_t TakeoverLightsBase = 20;
inline constexpr std::uint8_t ReadChannelLevels = 50;
inline constexpr std::uint8_t ReadUnitInfo = 51;
inline constexpr std::uint8_t ReadInputFunctions = 52;
inline constexpr std::uint8_t ReadStoredLights = 53;
inline constexpr std::uint8_t ReadInputContactTypes = 55;
inline constexpr std::uint8_t ReadInputEventBroadcast = 56;
// Input N (1 to 7).
constexpr std::uint8_t StoreInputLights(int input) {
  return static_cast<std::uint8_t>(StoreInputLightsBase + input);
}
constexpr std::uint8_t TakeoverLights(int input) {
  return static_cast<std::uint8_t>(TakeoverLightsBase + input);
}
}  // namespace UnitCommand

// Levels and speeds that go into a frame: truncated toward zero and kept within 0..250, so that
// no computed value can read as LevelKeep or a marker. NaN counts as 0.
std::uint8_t ClampLevel(double value);
inline std::uint8_t ClampSpeed(double value) {
  return ClampLevel(value);
}

class UnitCommandPacket {
 public:
  using Bytes = std::array<std::uint8_t, kPacketSize>;

  // An empty request: zeros, the markers, 11 and 12 in bytes 26 and 27, and the command code.
  explicit UnitCommandPacket(std::uint8_t command);

  // A received frame: exactly 29 bytes with 254 first and 255 last; bytes 26 and 27 may carry
  // data. Anything else gives nullopt.
  static std::optional<UnitCommandPacket> Parse(std::span<const std::uint8_t> data);
  static std::optional<UnitCommandPacket> Parse(std::string_view data);
  // Any 29 bytes, markers unchecked (for a receiver that must drop bad frames itself, or a
  // test peer that sends them on purpose).
  static UnitCommandPacket FromBytes(const Bytes& bytes);

  std::uint8_t Command() const { return bytes_[1]; }
  void SetCommand(std::uint8_t command) { bytes_[1] = command; }

  // Whole-frame access by byte index 0..28.
  std::uint8_t Byte(std::size_t index) const { return bytes_.at(index); }
  void SetByte(std::size_t index, std::uint8_t value) { bytes_.at(index) = value; }

  // Channel N (1..12): level in byte 1+N, transition speed in byte 13+N. The setters clamp to
  // 0..250; KeepLevel writes LevelKeep.
  std::uint8_t Level(int channel) const { return bytes_.at(1 + CheckedChannel(channel)); }
  std::uint8_t Speed(int channel) const { return bytes_.at(13 + CheckedChannel(channel)); }
  void SetLevel(int channel, double level);
  void SetSpeed(int channel, double speed);
  void KeepLevel(int channel) { bytes_.at(1 + CheckedChannel(channel)) = LevelKeep; }

  // Parameter N of a command without channels (input N, or a ConfigureUnit field) lives in
  // byte 1+N, like channel N's level; written as given.
  std::uint8_t Param(int n) const { return bytes_.at(1 + CheckedChannel(n)); }
  void SetParam(int n, std::uint8_t value) { bytes_.at(1 + CheckedChannel(n)) = value; }

  bool HasValidMarkers() const {
    return bytes_[0] == kStartMarker && bytes_[kPacketSize - 1] == kEndMarker;
  }

  const Bytes& Encode() const { return bytes_; }
  // The frame as a byte string, as a socket sends it.
  std::string ToByteString() const { return std::string(bytes_.begin(), bytes_.end()); }

  friend bool operator==(const UnitCommandPacket&, const UnitCommandPacket&) = default;

 private:
  UnitCommandPacket() = default;
  static int CheckedChannel(int channel);

  Bytes bytes_{};
};

// A channel element's values, read as numbers by the caller (a missing or malformed attribute
// is 0). `color` is the raw text: "NO" and "NC" in any letter case mark relays.
struct Channel {
  double state = 0;
  double value = 0;
  double dimspeed = 0;
  std::string color;
};

enum class ChannelKind { Dimmer, RelayNO, RelayNC };
ChannelKind KindOfColor(std::string_view color);
// A channel is on only when its state is exactly 1 ("1.0" counts, "" does not).
inline bool IsOn(const Channel& channel) {
  return channel.state == 1;
}

struct ChannelBytes {
  std::uint8_t level = 0;
  std::uint8_t speed = 0;
  friend bool operator==(const ChannelBytes&, const ChannelBytes&) = default;
};

// Live lights (SetLights) at a dim factor: off keeps the level (251, speed 0); a NO relay is
// 250 when value x factor > 0 else 0, an NC relay the reverse, both speed 0; a dimmer is
// trunc(value x factor) with its own speed, which the factor never scales.
ChannelBytes LiveChannelBytes(const Channel& channel, double factor);

// Stored lights, unscaled. An off channel keeps the level; its speed is 0 for default lights
// and its own speed for an input preset (`off_keeps_speed`). A NO relay is trunc(v x 250), an
// NC relay trunc((1 - v) x 250), speed 0, with a value above 1 counting as 1 (the caller writes
// the corrected "1" back into the store). A dimmer is trunc(value) with its own speed. The same
// coding gives the preset channels of a takeover frame.
ChannelBytes StoredChannelBytes(const Channel& channel, bool off_keeps_speed);

// A relay's stored value that the store must be corrected to before coding, when any.
std::optional<double> CorrectedRelayValue(const Channel& channel);

// Whole frames from the first twelve channels; nullopt when fewer than twelve are given.
// SetLights is also nullopt when no channel is on (nothing is sent then).
std::optional<UnitCommandPacket> SetLightsPacket(std::span<const Channel> channels, double factor);
std::optional<UnitCommandPacket> StoreDefaultLightsPacket(std::span<const Channel> channels);
std::optional<UnitCommandPacket> StoreInputLightsPacket(int input,
                                                        std::span<const Channel> channels);

// ConfigureUnit as SetPWMFrequency fills it: a non-DIM unit gets the index as multiplier; on a
// DIM unit index 1 selects 0-10 V (byte 2 = 1, byte 4 = 0) and index m+1 a PWM signal with
// multiplier m (byte 2 = m, byte 4 = 1).
UnitCommandPacket SetPWMFrequencyPacket(int index, bool dim_unit);
// ConfigureUnit as SetTmax fills it: byte 3 = the threshold clamped to 20..80.
UnitCommandPacket SetTmaxPacket(int threshold);
// ReadStoredLights for store 3 (default lights) or 10+N (input N).
UnitCommandPacket ReadStoredLightsPacket(std::uint8_t store_command);
// The frames of a factory reset, in the order they are sent.
std::vector<UnitCommandPacket> FactoryResetPackets();

// Input settings frames from the stored attributes of inputs 1..7, read as numbers by the
// caller (nullopt: the input has no element). Truncated; a value above the largest a byte may
// carry here, or below 0, goes out as 0.
using InputValues = std::array<std::optional<double>, 7>;
// SetInputFunctions: bytes 2..8, function codes up to 251.
UnitCommandPacket SetInputFunctionsPacket(const InputValues& delay);
// SetInputContactTypes: bytes 2..8, 0 normally open, 1 normally closed.
UnitCommandPacket SetInputContactTypesPacket(const InputValues& nc);
// SetInputEventBroadcast: bytes 2..7 for inputs 1..6 (0 or 1); bytes 8 and 9 both 1 when any
// of inputs 1..7 is 1.
UnitCommandPacket SetInputEventBroadcastPacket(const InputValues& udp);

// The type's kind is "DIM" (letter case ignored).
bool IsDimType(std::string_view type);

}  // namespace units
