// light_unit_sim: plays any number of light units on the test LAN, each at its own address.
//
//   light_unit_sim --config <file.json | inline JSON>
//
// Run it on the LAN side (nsenter --net=$LV_LAN_NETNS). Per unit it binds <ip>:<port> (command
// frames), <ip>:1001 (forwarder requests), <ip>:65535 (lookup and network settings) and <ip>:0
// (the "wrong port" fault); sockets on the broadcast addresses take the broadcasts to 65535.
// Commands come on standard input, one per line; each gets exactly one line "ok[ <payload>]" or
// "err <reason>". Standard output also carries the record of every datagram ("rx"), every datagram
// sent ("tx") and notes; "ready" is the first line once every socket is bound. The protocol is
// described in peers/light_unit_sim_driver.h.
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using boost::asio::ip::udp;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The wire, written from the protocol's frame table and code list rather than taken from the
// daemon, so that a mistake in the daemon's frames cannot pass here unnoticed.

constexpr std::uint16_t kLookupPort = 65535;    // lookup and network settings
constexpr std::uint16_t kForwarderPort = 6060;  // where event datagrams go
constexpr std::uint16_t kStatusPort = 1001;     // the forwarder's level requests
// Compared with the whole datagram, so a longer text that begins with this letter is not a lookup.
constexpr std::string_view kLookupRequest = "X";
constexpr std::string_view kProductMarker = "Lumivant";

namespace Code {
constexpr std::uint8_t SetLights = 0, StoreDefaultLights = 3, ConfigureUnit = 4,
                       SetInputFunctions = 5, SetInputSwitchModes = 6, SetInputContactTypes = 7,
                       SetInputEventBroadcast = 8, StoreInputLightsBase = 10,
                       TakeoverLightsBase = 20, ReadChannelLevels = 50, ReadUnitInfo = 51,
                       ReadInputFunctions = 52, ReadStoredLights = 53, ReadInputContactTypes = 55,
                       ReadInputEventBroadcast = 56;
// Input 3 gives 13. The handlers subtract the same base to get the input back.
constexpr std::uint8_t StoreInputLights(int input) {
  return static_cast<std::uint8_t>(StoreInputLightsBase + input);
}
constexpr std::uint8_t TakeoverLights(int input) {
  return static_cast<std::uint8_t>(TakeoverLightsBase + input);
}
}  // namespace Code

// As a level it means that the channel stays as it is. It applies to levels only: the speed sent
// along with it is still taken.
constexpr std::uint8_t kLevelKeep = 251;

// One frame: byte 0 254, byte 1 the code, bytes 2..13 the levels of channels 1..12 (or a
// command's parameters), bytes 14..25 their speeds, bytes 26 and 27 fixed at 11 and 12 in a
// request (data in some replies), byte 28 255.
class Frame {
 public:
  static constexpr std::size_t kSize = 29;

  // Sets the parts that each frame shares; levels and speeds stay 0 until they are set. A reply
  // may overwrite bytes 26 and 27 afterwards.
  explicit Frame(std::uint8_t code) {
    bytes_[0] = 254;
    bytes_[1] = code;
    bytes_[26] = 11;
    bytes_[27] = 12;
    bytes_[28] = 255;
  }

  // A request as a unit takes it, or why not: the length, both markers and the fixed bytes.
  static std::optional<Frame> DecodeRequest(std::string_view data, std::string& why) {
    if (data.size() != kSize) {
      why = "length " + std::to_string(data.size());
      return std::nullopt;
    }
    // The code 0 is a placeholder, since all 29 bytes are overwritten by the loop below.
    Frame frame(0);
    for (std::size_t i = 0; i < kSize; ++i) frame.bytes_[i] = static_cast<std::uint8_t>(data[i]);
    const std::pair<std::size_t, std::uint8_t> fixed[] = {{0, 254}, {26, 11}, {27, 12}, {28, 255}};
    // Stops at the first byte that differs, so the reason names one byte even when several are
    // wrong.
    for (const auto& [index, value] : fixed) {
      if (frame.bytes_[index] != value) {
        why = "byte " + std::to_string(index) + " is " + std::to_string(frame.bytes_[index]);
        return std::nullopt;
      }
    }
    return frame;
  }

  std::uint8_t Code() const { return bytes_[1]; }
  // Channel n (1..12), or parameter n of a command without channels.
  std::uint8_t Level(int n) const { return bytes_[1 + n]; }
  // Channels count from 1: Speed(1) is byte 14 and Speed(12) is byte 25, the last before the fixed
  // bytes. None of these accessors checks n, and Level(13) would read the first speed.
  std::uint8_t Speed(int n) const { return bytes_[13 + n]; }
  std::uint8_t Param(int n) const { return bytes_[1 + n]; }
  // Takes the raw byte position, unlike SetLevel and SetSpeed, which take a channel: Set(2, v) and
  // SetLevel(1, v) write the same byte.
  void Set(std::size_t index, std::uint8_t value) { bytes_[index] = value; }
  void SetLevel(int n, std::uint8_t value) { bytes_[1 + n] = value; }
  void SetSpeed(int n, std::uint8_t value) { bytes_[13 + n] = value; }

  std::string Encode() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts are needed because tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// A steady clock, so setting the system time can't shorten a unit's sleep or put records out of
// order. The values count from an arbitrary start and only their differences mean anything.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the datagram last read from `socket` reached it, on the NowUs clock (`now_us` is taken
// after the read); 0 when the kernel does not tell.
std::int64_t ArrivalUs(udp::socket& socket, std::int64_t now_us) {
  // The kernel's stamp is on the realtime clock and the records are on the steady one. So the
  // datagram's age is measured in realtime and then taken off now_us.
  timespec arrived{}, real{};
  if (::ioctl(socket.native_handle(), SIOCGSTAMPNS, &arrived) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &real) != 0) {
    return 0;
  }
  // The nanosecond part may be negative and the seconds make up for it. Arrival at 12.999999000
  // and now 13.000004000 gives 1000000000 - 999995000 = 5000 ns, so the result is now_us - 5.
  const std::int64_t ago_ns =
      (real.tv_sec - arrived.tv_sec) * 1000000000LL + (real.tv_nsec - arrived.tv_nsec);
  // An age below 0, possible when the system time was set back in between, counts as 0 so that no
  // arrival lies after its read.
  return now_us - std::max<std::int64_t>(ago_ns, 0) / 1000;
}

std::string Hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : data) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  // An empty datagram is written as a dash, so that the record keeps its number of space-separated
  // fields.
  return hex.empty() ? "-" : hex;
}

// The inverse of Hex, dash included. What it throws becomes an err line when a command supplied
// the text.
std::string Unhex(std::string_view hex) {
  if (hex == "-") return "";
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  std::string data;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    data.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return data;
}

std::string Text(const udp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

udp::endpoint ParseEndpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("address needs ip:port");
  return {boost::asio::ip::make_address_v4(text.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(text.substr(colon + 1)))};
}

// The directed broadcast address of the interface holding `ip`.
std::string BroadcastFor(const std::string& ip) {
  ifaddrs* list = nullptr;
  // This stays the result when the interfaces can't be read or none of them holds the address.
  std::string broadcast = "255.255.255.255";
  if (getifaddrs(&list) != 0) return broadcast;
  const auto own = boost::asio::ip::make_address_v4(ip).to_uint();
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may come without an address, and the casts below are valid for IPv4 entries
    // only.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
    const auto addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    const auto mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    if (addr == own) broadcast = boost::asio::ip::address_v4((addr & mask) | ~mask).to_string();
  }
  freeifaddrs(list);
  return broadcast;
}

// ---------------------------------------------------------------------------------------------
// The unit model: what a unit holds and how it answers, without sockets.

struct Lights {
  std::array<std::uint8_t, 12> levels{};
  std::array<std::uint8_t, 12> speeds{};
};

// The text commands change these at once, but a new static address takes effect only at the end of
// a reboot, and only while dhcp is off.
struct NetSettings {
  bool dhcp = true;
  bool broadcast_cmds = true;
  std::string gateway = "10.77.0.1";
  std::string netmask = "255.255.255.0";
  std::string static_ip;
};

// Everything a test can read through the state command or set up through the configuration.
// Handlers change it directly and know nothing of sockets. So changing ip alone moves nothing:
// Simulator::Move has to bind the new address too.
struct UnitModel {
  std::string mac, ip, type = "LED5.1";
  std::uint16_t port = 1000;
  // ReadUnitInfo fields.
  std::uint8_t channels = 12, temp = 35, voltage = 24, efficiency = 250, dimmer_mode = 0, heat = 75,
               pwm_multiplier = 1;
  // Goes out as bytes 10..13 of the ReadUnitInfo reply.
  std::array<std::uint8_t, 4> version{1, 0, 1, 0};
  Lights live;
  Lights defaults;
  // An input without an entry was never stored, which is a different answer from one stored with
  // all levels at 0.
  std::map<int, Lights> presets;   // input 1..7
  std::map<int, Lights> takeover;  // last TakeoverLights frame per input
  std::array<std::uint8_t, 7> functions{};
  std::array<std::uint8_t, 6> switch_modes{1, 1, 1, 1, 1, 1};
  std::array<std::uint8_t, 7> contacts{};
  std::array<std::uint8_t, 8> events{};                  // bytes 2..9 of SetInputEventBroadcast
  std::array<std::string, 3> lookup_fields{"", "", ""};  // lookup reply fields 2, 3 and 6
  NetSettings net;
  std::string login = "Kd3Wo9";
  // One flag for the whole unit, not one per sender: after a login the settings texts are accepted
  // from any address until a logout or a reboot.
  bool logged_in = false;
  int reboot_ms = 1000;
};

// Copies the bytes unchanged, kLevelKeep included, so a stored 251 is also read back as 251.
Lights ChannelsOf(const Frame& packet) {
  Lights lights;
  for (int n = 1; n <= 12; ++n) {
    lights.levels[n - 1] = packet.Level(n);
    lights.speeds[n - 1] = packet.Speed(n);
  }
  return lights;
}

Frame ReplyWith(std::uint8_t code, const Lights& lights) {
  Frame reply(code);
  for (int n = 1; n <= 12; ++n) {
    reply.SetLevel(n, lights.levels[n - 1]);
    reply.SetSpeed(n, lights.speeds[n - 1]);
  }
  return reply;
}

// Input replies carry inputs 1..7 in bytes 2..8.
template <std::size_t N>
Frame ReplyWithParams(std::uint8_t code, const std::array<std::uint8_t, N>& params) {
  Frame reply(code);
  // Limited to seven inputs whatever the array holds. The events array has eight bytes, so its
  // last one is stored but left out of the reply; parameters beyond a shorter array stay 0.
  for (std::size_t i = 0; i < N && i < 7; ++i) reply.SetLevel(int(i) + 1, params[i]);
  return reply;
}

template <std::size_t N>
void CopyParams(const Frame& packet, std::array<std::uint8_t, N>& params) {
  // Overwrites the whole array. A zero byte is a value here and is stored, unlike in Configure,
  // where it leaves the setting alone.
  for (std::size_t i = 0; i < N; ++i) params[i] = packet.Param(int(i) + 1);
}

using Reply = std::optional<Frame>;
using FrameHandler = Reply (*)(UnitModel&, const Frame&);

Reply SetLights(UnitModel& u, const Frame& p) {
  for (int n = 1; n <= 12; ++n) {
    // A channel at level 80 that receives level 251 with speed 10 stays at 80 and takes the speed
    // 10. New levels apply at once; no fading is simulated.
    if (p.Level(n) != kLevelKeep) u.live.levels[n - 1] = p.Level(n);
    u.live.speeds[n - 1] = p.Speed(n);
  }
  return std::nullopt;
}
// Changes only the stored defaults; the live levels stay as they are.
Reply StoreDefaults(UnitModel& u, const Frame& p) {
  u.defaults = ChannelsOf(p);
  return std::nullopt;
}
Reply StoreInputLights(UnitModel& u, const Frame& p) {
  // Code 13 stores for input 3. The handler table leads here for codes 11..17 only, so the key
  // lies in 1..7.
  u.presets[p.Code() - Code::StoreInputLightsBase] = ChannelsOf(p);
  return std::nullopt;
}
// Only keeps the last frame for each input so that a test can see it in the state output; the live
// lights don't change.
Reply TakeoverLights(UnitModel& u, const Frame& p) {
  u.takeover[p.Code() - Code::TakeoverLightsBase] = ChannelsOf(p);
  return std::nullopt;
}
// A zero byte leaves its setting alone: each sender fills only its own bytes.
Reply Configure(UnitModel& u, const Frame& p) {
  // The first byte decides for the dimmer mode too. With Param(1) at 0 the mode stays as it is;
  // with any other value Param(3) is taken on a DIM type, even when it is 0.
  if (p.Param(1) != 0) {
    u.pwm_multiplier = p.Param(1);
    if (StartsWithIgnoringCase(u.type, "DIM")) u.dimmer_mode = p.Param(3);
  }
  // Independent of the byte above, so one frame can set the heat alone, the multiplier alone or
  // both.
  if (p.Param(2) != 0) u.heat = p.Param(2);
  return std::nullopt;
}
Reply SetFunctions(UnitModel& u, const Frame& p) {
  CopyParams(p, u.functions);
  return std::nullopt;
}
Reply SetSwitchModes(UnitModel& u, const Frame& p) {
  CopyParams(p, u.switch_modes);
  return std::nullopt;
}
Reply SetContacts(UnitModel& u, const Frame& p) {
  CopyParams(p, u.contacts);
  return std::nullopt;
}
Reply SetEvents(UnitModel& u, const Frame& p) {
  CopyParams(p, u.events);
  return std::nullopt;
}
Reply ReadLevels(UnitModel& u, const Frame&) {
  return ReplyWith(Code::ReadChannelLevels, u.live);
}
// The reply's layout differs from a request: bytes 26 and 27 carry heat and multiplier over the
// fixed 11 and 12. With the default heat of 75 it would fail DecodeRequest.
Reply ReadInfo(UnitModel& u, const Frame&) {
  Frame reply(Code::ReadUnitInfo);
  reply.Set(2, u.temp);
  reply.Set(3, u.voltage);
  reply.Set(4, u.efficiency);
  for (int i = 0; i < 4; ++i) reply.Set(10 + i, u.version[i]);
  reply.Set(14, u.channels);
  reply.Set(16, u.dimmer_mode);
  reply.Set(26, u.heat);
  reply.Set(27, u.pwm_multiplier);
  return reply;
}
Reply ReadFunctions(UnitModel& u, const Frame&) {
  return ReplyWithParams(Code::ReadInputFunctions, u.functions);
}
Reply ReadContacts(UnitModel& u, const Frame&) {
  return ReplyWithParams(Code::ReadInputContactTypes, u.contacts);
}
Reply ReadEvents(UnitModel& u, const Frame&) {
  return ReplyWithParams(Code::ReadInputEventBroadcast, u.events);
}
// A preset never stored reads as every channel kept; an unknown store gets no answer.
Reply ReadStored(UnitModel& u, const Frame& p) {
  // A store is named by the code that writes it: 3 for the defaults, 11..17 for the presets of
  // inputs 1..7. So 13 reads input 3, while 10 or 18 fall outside the range and return no frame.
  const int store = p.Param(1);
  if (store == Code::StoreDefaultLights) return ReplyWith(Code::ReadStoredLights, u.defaults);
  const int input = store - Code::StoreInputLightsBase;
  if (input < 1 || input > 7) return std::nullopt;
  Lights never_stored;
  never_stored.levels.fill(kLevelKeep);
  const auto it = u.presets.find(input);
  return ReplyWith(Code::ReadStoredLights, it == u.presets.end() ? never_stored : it->second);
}

// Built once, at the first frame. A code without an entry is left for the caller to note and
// ignore.
const std::map<std::uint8_t, FrameHandler>& FrameHandlers() {
  static const std::map<std::uint8_t, FrameHandler> table = [] {
    std::map<std::uint8_t, FrameHandler> t = {
        {Code::SetLights, SetLights},
        {Code::StoreDefaultLights, StoreDefaults},
        {Code::ConfigureUnit, Configure},
        {Code::SetInputFunctions, SetFunctions},
        {Code::SetInputSwitchModes, SetSwitchModes},
        {Code::SetInputContactTypes, SetContacts},
        {Code::SetInputEventBroadcast, SetEvents},
        {Code::ReadChannelLevels, ReadLevels},
        {Code::ReadUnitInfo, ReadInfo},
        {Code::ReadInputFunctions, ReadFunctions},
        {Code::ReadStoredLights, ReadStored},
        {Code::ReadInputContactTypes, ReadContacts},
        {Code::ReadInputEventBroadcast, ReadEvents},
    };
    // Seven codes share one handler in each group; the handler gets the input back from the
    // frame's code.
    for (int input = 1; input <= 7; ++input) {
      t[Code::StoreInputLights(input)] = StoreInputLights;
      t[Code::TakeoverLights(input)] = TakeoverLights;
    }
    return t;
  }();
  return table;
}

// Network-settings texts on port 65535. `arg` is the text after the handler's prefix.
struct TextResult {
  // An absent reply means that nothing is sent. The handler only asks for the reboot and OnText
  // carries it out, because sleeping and moving need the simulator.
  std::optional<std::string> reply;
  bool reboot = false;
};
using TextHandler = TextResult (*)(UnitModel&, std::string_view arg);

// Takes the text up to the first bar, or all of it when there is none: both 0|x and 0 give 0.
std::string ValueOfSet(std::string_view arg) {
  return std::string(arg.substr(0, arg.find('|')));
}

TextResult Login(UnitModel& u, std::string_view code) {
  // A wrong code gets no answer at all, and it does not end a login that already stands.
  if (code != u.login) return {};
  u.logged_in = true;
  return {"A"};
}
TextResult Logout(UnitModel& u, std::string_view) {
  u.logged_in = false;
  return {};
}
TextResult GetDhcp(UnitModel& u, std::string_view) {
  return {std::string("D") + (u.net.dhcp ? "1" : "0")};
}
TextResult GetGateway(UnitModel& u, std::string_view) {
  return {"G" + u.net.gateway};
}
TextResult GetBroadcast(UnitModel& u, std::string_view) {
  return {std::string("B") + (u.net.broadcast_cmds ? "1" : "0")};
}
TextResult GetNetmask(UnitModel& u, std::string_view) {
  return {"N" + u.net.netmask};
}
TextResult SetBroadcast(UnitModel& u, std::string_view arg) {
  // Anything but a single 0 switches it on, an empty value included.
  u.net.broadcast_cmds = ValueOfSet(arg) != "0";
  return {};
}
TextResult SetDhcp(UnitModel& u, std::string_view arg) {
  u.net.dhcp = ValueOfSet(arg) != "0";
  return {};
}
TextResult SetIp(UnitModel& u, std::string_view arg) {
  // Kept as text and not tried here. An address that can't be bound shows itself only at the
  // reboot, as a move-failed note.
  u.net.static_ip = ValueOfSet(arg);
  return {};
}
TextResult SetGateway(UnitModel& u, std::string_view arg) {
  u.net.gateway = ValueOfSet(arg);
  return {};
}
TextResult SetNetmask(UnitModel& u, std::string_view arg) {
  u.net.netmask = ValueOfSet(arg);
  return {};
}
// The set commands have already written their values to the model, so nothing is left to store.
// The login ends at once, before the sleep starts.
TextResult StoreAndReboot(UnitModel& u, std::string_view) {
  u.logged_in = false;
  return {std::nullopt, true};
}

// For an exact route the handler's argument is always empty; for the others it is whatever follows
// the prefix.
struct TextRoute {
  std::string_view prefix;
  bool exact;        // the whole text is the prefix
  bool needs_login;  // ignored unless logged in
  TextHandler handler;
};
// The first matching row wins and the search ends there. The L row takes every text that begins
// with L as a login attempt, while E and O must stand alone.
constexpr TextRoute kTextRoutes[] = {
    {"GDH", true, true, GetDhcp},       {"GGI", true, true, GetGateway},
    {"GBU", true, true, GetBroadcast},  {"GNM", true, true, GetNetmask},
    {"SBU", false, true, SetBroadcast}, {"SDH", false, true, SetDhcp},
    {"SIP", false, true, SetIp},        {"SGI", false, true, SetGateway},
    {"SNM", false, true, SetNetmask},   {"E", true, true, StoreAndReboot},
    {"O", true, false, Logout},         {"L", false, false, Login},
};

// A byte list of the configuration: as many values as given, the rest 0.
template <std::size_t N>
void ReadBytes(const json& j, std::array<std::uint8_t, N>& bytes) {
  // A list longer than the array is refused, not cut. A shorter one is allowed and the rest
  // becomes 0, so it replaces the old bytes instead of merging with them.
  if (!j.is_array() || j.size() > N) {
    throw std::runtime_error("expected at most " + std::to_string(N) + " bytes");
  }
  bytes.fill(0);
  for (std::size_t i = 0; i < j.size(); ++i) {
    // Read as an int first, so that 300 is reported and not silently cut down to 44.
    const int value = j[i].get<int>();
    if (value < 0 || value > 255) throw std::runtime_error("byte out of range");
    bytes[i] = static_cast<std::uint8_t>(value);
  }
}

json LightsJson(const Lights& l) {
  return {{"levels", l.levels}, {"speeds", l.speeds}};
}
// A missing key leaves its half alone, so a test can change the levels and keep the speeds.
void ReadLights(const json& j, Lights& l) {
  if (j.contains("levels")) ReadBytes(j.at("levels"), l.levels);
  if (j.contains("speeds")) ReadBytes(j.at("speeds"), l.speeds);
}

// The result can't be sent back whole as a configuration: takeover and logged_in are output only,
// and ip and port are accepted only at the start.
json ModelJson(const UnitModel& u) {
  json presets = json::object(), takeover = json::object();
  for (const auto& [n, l] : u.presets) presets[std::to_string(n)] = LightsJson(l);
  for (const auto& [n, l] : u.takeover) takeover[std::to_string(n)] = LightsJson(l);
  return {{"mac", u.mac},
          {"ip", u.ip},
          {"port", u.port},
          {"type", u.type},
          {"channels", u.channels},
          {"temp", u.temp},
          {"voltage", u.voltage},
          {"efficiency", u.efficiency},
          {"version", u.version},
          {"dimmer_mode", u.dimmer_mode},
          {"heat", u.heat},
          {"pwm_multiplier", u.pwm_multiplier},
          {"levels", u.live.levels},
          {"speeds", u.live.speeds},
          {"defaults", LightsJson(u.defaults)},
          {"presets", presets},
          {"takeover", takeover},
          {"functions", u.functions},
          {"switch_modes", u.switch_modes},
          {"contacts", u.contacts},
          {"events", u.events},
          {"lookup_fields", u.lookup_fields},
          {"net",
           {{"dhcp", u.net.dhcp},
            {"broadcast_cmds", u.net.broadcast_cmds},
            {"gateway", u.net.gateway},
            {"netmask", u.net.netmask},
            {"static_ip", u.net.static_ip}}},
          {"login", u.login},
          {"logged_in", u.logged_in},
          {"reboot_ms", u.reboot_ms}};
}

// Applies the keys of `j` (the same names ModelJson writes); an unknown key is an error, so a
// typo in a test's description does not pass unnoticed.
void ApplyModelJson(UnitModel& u, const json& j, bool at_start) {
  // Built once and shared by all units, which is why each entry gets the model as an argument and
  // captures nothing.
  static const std::map<std::string, std::function<void(UnitModel&, const json&)>> setters = {
      {"mac", [](UnitModel& u, const json& v) { v.get_to(u.mac); }},
      {"type", [](UnitModel& u, const json& v) { v.get_to(u.type); }},
      {"channels", [](UnitModel& u, const json& v) { v.get_to(u.channels); }},
      {"temp", [](UnitModel& u, const json& v) { v.get_to(u.temp); }},
      {"voltage", [](UnitModel& u, const json& v) { v.get_to(u.voltage); }},
      {"efficiency", [](UnitModel& u, const json& v) { v.get_to(u.efficiency); }},
      {"version", [](UnitModel& u, const json& v) { ReadBytes(v, u.version); }},
      {"dimmer_mode", [](UnitModel& u, const json& v) { v.get_to(u.dimmer_mode); }},
      {"heat", [](UnitModel& u, const json& v) { v.get_to(u.heat); }},
      {"pwm_multiplier", [](UnitModel& u, const json& v) { v.get_to(u.pwm_multiplier); }},
      {"levels", [](UnitModel& u, const json& v) { ReadBytes(v, u.live.levels); }},
      {"speeds", [](UnitModel& u, const json& v) { ReadBytes(v, u.live.speeds); }},
      {"defaults", [](UnitModel& u, const json& v) { ReadLights(v, u.defaults); }},
      {"presets",
       [](UnitModel& u, const json& v) {
         // The JSON key is the input number as text. Indexing creates a missing preset with all
         // levels and speeds at 0 before the given lists are read into it.
         for (const auto& [n, l] : v.items()) ReadLights(l, u.presets[std::stoi(n)]);
       }},
      {"functions", [](UnitModel& u, const json& v) { ReadBytes(v, u.functions); }},
      {"switch_modes", [](UnitModel& u, const json& v) { ReadBytes(v, u.switch_modes); }},
      {"contacts", [](UnitModel& u, const json& v) { ReadBytes(v, u.contacts); }},
      {"events", [](UnitModel& u, const json& v) { ReadBytes(v, u.events); }},
      {"lookup_fields", [](UnitModel& u, const json& v) { v.get_to(u.lookup_fields); }},
      {"net",
       [](UnitModel& u, const json& v) {
         if (v.contains("dhcp")) v.at("dhcp").get_to(u.net.dhcp);
         if (v.contains("broadcast_cmds")) v.at("broadcast_cmds").get_to(u.net.broadcast_cmds);
         if (v.contains("gateway")) v.at("gateway").get_to(u.net.gateway);
         if (v.contains("netmask")) v.at("netmask").get_to(u.net.netmask);
         if (v.contains("static_ip")) v.at("static_ip").get_to(u.net.static_ip);
       }},
      {"login", [](UnitModel& u, const json& v) { v.get_to(u.login); }},
      {"reboot_ms", [](UnitModel& u, const json& v) { v.get_to(u.reboot_ms); }},
  };
  for (const auto& [key, value] : j.items()) {
    // Sockets are bound from these two, so they are taken only before Start. Later they fall
    // through to the unknown-key error, and the move command is the way to change an address.
    if (at_start && key == "ip") {
      value.get_to(u.ip);
    } else if (at_start && key == "port") {
      value.get_to(u.port);
    } else if (const auto it = setters.find(key); it != setters.end()) {
      // Keys are applied one after the other; when a later key throws, the earlier ones stay
      // applied.
      it->second(u, value);
    } else {
      throw std::runtime_error("unknown unit key " + key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The simulator: sockets, faults, records and the control channel.

struct Faults {
  bool silent = false;
  int late_ms = 0;
  std::size_t split = 0;  // first part of a split frame reply; 0 = whole
  int split_gap_ms = 0;
  bool wrong_port = false;
  std::string markers = "ok";  // ok, start, end, both
  std::string lookup = "ok";   // ok, six, eight, nomarker, longmarker, upper, lower, raw
  std::string lookup_raw;
};

// Names a unit's four sockets. The same short names appear in the rx and tx records and in the
// send command.
enum class Sock { Cmd, Fwd, Cfg, Alt };
const char* SockName(Sock s) {
  switch (s) {
    case Sock::Cmd:
      return "cmd";
    case Sock::Fwd:
      return "fwd";
    case Sock::Cfg:
      return "cfg";
    case Sock::Alt:
      return "alt";
  }
  return "?";
}

// Callbacks hold references to a unit across timers and receives, so its address must not change
// while the simulator runs.
struct Unit {
  int index = 0;
  UnitModel model;
  Faults faults;
  // While asleep a unit keeps its sockets open: datagrams are still read and recorded, but get no
  // reaction.
  std::int64_t asleep_until_us = 0;
  // Empty after Unbind; a unit without sockets hears nothing, and each attempt to send from it
  // becomes a note.
  std::map<Sock, std::shared_ptr<udp::socket>> sockets;

  bool Asleep() const { return NowUs() < asleep_until_us; }
};

class Simulator {
 public:
  // Standard input is duplicated so that the stream owns and closes its own descriptor and leaves
  // descriptor 0 alone. Sockets are not opened here but in Start.
  Simulator(boost::asio::io_context& io, const json& config) : io_(io), control_(io, ::dup(0)) {
    for (const json& description : config.at("units")) {
      auto unit = std::make_unique<Unit>();
      unit->index = static_cast<int>(units_.size());
      ApplyModelJson(unit->model, description, true);
      // Each unit binds its own address, so a missing one is refused before any socket is opened.
      if (unit->model.ip.empty()) throw std::runtime_error("unit without ip");
      units_.push_back(std::move(unit));
    }
  }

  void Start() {
    // Bound to the broadcast addresses rather than 0.0.0.0, so that a datagram sent to a LAN
    // address where no unit lives is not taken for a broadcast.
    std::set<std::string> addresses = {"255.255.255.255"};
    // A set, because units on one network give the same broadcast address, which is to be bound
    // once. The address must already be on an interface, or only the general broadcast address is
    // found.
    for (const auto& unit : units_) addresses.insert(BroadcastFor(unit->model.ip));
    for (const std::string& address : addresses) {
      broadcast_.push_back(OpenSocket(address, kLookupPort, true));
      // The null unit marks a socket that belongs to all of them; OnBroadcast then looks through
      // the units itself.
      Receive(nullptr, Sock::Cfg, broadcast_.back());
    }
    for (auto& unit : units_) Bind(*unit);
    // Receives are armed by now, but no callback runs before io.run(), so no record can come ahead
    // of this line.
    Answer("ready");
    ReadControl();
  }

 private:
  std::shared_ptr<udp::socket> OpenSocket(const std::string& ip, std::uint16_t port, bool shared) {
    auto socket = std::make_shared<udp::socket>(io_);
    socket->open(udp::v4());
    // Has to be set before the bind below to have any effect on it.
    if (shared) socket->set_option(boost::asio::socket_base::reuse_address(true));
    // The system refuses to send to a broadcast address without this option, and the event command
    // does so by default.
    socket->set_option(boost::asio::socket_base::broadcast(true));
    // The first ask has the kernel stamp each datagram's arrival from then on (for ArrivalUs).
    timespec ignored{};
    ::ioctl(socket->native_handle(), SIOCGSTAMPNS, &ignored);
    socket->bind({boost::asio::ip::make_address_v4(ip), port});
    return socket;
  }

  // Reads the address from the model, so a caller sets that first. When one bind throws, the
  // sockets opened before it stay in the map and the caller has to Unbind.
  void Bind(Unit& unit) {
    const std::string& ip = unit.model.ip;
    unit.sockets[Sock::Cmd] = OpenSocket(ip, unit.model.port, false);
    unit.sockets[Sock::Fwd] = OpenSocket(ip, kStatusPort, true);
    unit.sockets[Sock::Cfg] = OpenSocket(ip, kLookupPort, true);
    // Port 0 lets the system choose a free port, which differs from the command port that a client
    // expects answers from.
    unit.sockets[Sock::Alt] = OpenSocket(ip, 0, false);
    for (const auto& [kind, socket] : unit.sockets) Receive(&unit, kind, socket);
  }

  void Unbind(Unit& unit) {
    // Closing cancels the pending receive. Its callback holds the socket through a shared pointer,
    // so the object lives until that callback has run.
    for (auto& [kind, socket] : unit.sockets) socket->close();
    unit.sockets.clear();
  }

  // Reports the outcome only through the model: afterwards model.ip is the new address if the move
  // worked, and the old one otherwise. CmdMove tells success from failure by that.
  void Move(Unit& unit, const std::string& ip) {
    const std::string old_ip = unit.model.ip;
    // The old sockets go first, so that nothing still answers at the old address once the new one
    // is bound.
    Unbind(unit);
    unit.model.ip = ip;
    try {
      Bind(unit);
      Note(unit, "moved " + ip);
      return;
    } catch (const std::exception&) {
      // Bind may have opened some of the sockets before it failed; they must go before the old
      // address is tried again.
      Unbind(unit);
    }
    unit.model.ip = old_ip;
    try {
      Bind(unit);
    } catch (const std::exception&) {
      Unbind(unit);  // deaf until the next move
    }
    Note(unit, "move-failed " + ip);
  }

  void Receive(Unit* unit, Sock kind, std::shared_ptr<udp::socket> socket) {
    // Buffer and sender address are written after this method has returned, so the callback shares
    // their ownership. 65536 bytes hold the largest UDP datagram.
    auto buffer = std::make_shared<std::array<char, 65536>>();
    auto from = std::make_shared<udp::endpoint>();
    socket->async_receive_from(
        boost::asio::buffer(*buffer), *from,
        [this, unit, kind, socket, buffer, from](boost::system::error_code error,
                                                 std::size_t size) {
          // A closed socket ends the chain of receives. Any other error skips this datagram and
          // listens again.
          if (error == boost::asio::error::operation_aborted || !socket->is_open()) return;
          if (!error) {
            const std::string data(buffer->data(), size);
            const std::int64_t now_us = NowUs();
            // Written before the datagram is handled, and for a sleeping unit too, so the record
            // shows everything that arrived and not only what was answered.
            Emit("rx " + std::to_string(now_us) + " " + UnitName(unit) + " " +
                 (unit ? SockName(kind) : "lookup") + " " + Text(*from) + " " + Hex(data) + " " +
                 std::to_string(ArrivalUs(*socket, now_us)));
            if (!unit) {
              OnBroadcast(*from, data);
            } else if (!unit->Asleep()) {
              OnDatagram(*unit, kind, *from, data);
            }
          }
          // Listens again only after handling, so one socket's datagrams are handled in order. If
          // handling closed the socket, as a reboot of 0 ms with a new address does, this receive
          // fails and the is_open check ends the chain.
          Receive(unit, kind, socket);
        });
  }

  // Records go out in batches, at most kFlushDelay after they were made (their times are taken
  // at once): a line written per datagram costs a unit under load more than the datagram. An
  // answer, and a datagram the simulator sends, go out at once, after every record made before.
  void Emit(const std::string& line) {
    out_ += line;
    out_ += '\n';
    // One timer serves a whole batch: records made while it runs just join the text that it will
    // write.
    if (flush_armed_) return;
    flush_armed_ = true;
    flush_timer_.expires_after(kFlushDelay);
    flush_timer_.async_wait([this](boost::system::error_code error) {
      if (error) return;
      flush_armed_ = false;
      Flush();
    });
  }

  // Adds its line behind the waiting records and writes everything together, which keeps the
  // output in the order in which it was made.
  void Answer(const std::string& line) {
    out_ += line;
    out_ += '\n';
    Flush();
  }

  void Flush() {
    std::size_t done = 0;
    // A write may take only part of the text, so it goes on from what is done. An interrupted call
    // is repeated; any other failure drops the rest.
    while (done < out_.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the test went away
      done += static_cast<std::size_t>(n);
    }
    out_.clear();
  }

  static std::string UnitName(const Unit* unit) { return unit ? std::to_string(unit->index) : "*"; }

  void Note(const Unit& unit, const std::string& text) {
    Emit("note " + std::to_string(NowUs()) + " " + UnitName(&unit) + " " + text);
  }

  // ---- incoming datagrams

  void OnBroadcast(const udp::endpoint& from, const std::string& data) {
    if (data == kLookupRequest) {
      // Each awake unit answers from its own address and not from the broadcast socket, since a
      // client learns the unit's address from the sender.
      for (auto& unit : units_) {
        if (!unit->Asleep()) SendLookupReply(*unit, from);
      }
      return;
    }
    // Force address: "A" mac "/" login "/" new address.
    if (!data.empty() && data[0] == 'A') {
      std::vector<std::string> fields;
      std::stringstream in(data.substr(1));
      for (std::string field; std::getline(in, field, '/');) fields.push_back(field);
      // The text must give exactly three fields. A missing address after the last slash gives only
      // two, as getline returns no empty field at the end, and the datagram is dropped.
      if (fields.size() != 3) return;
      for (auto& unit : units_) {
        // The login code travels in the datagram itself, so the unit need not be logged in.
        if (unit->model.mac == fields[0] && unit->model.login == fields[1]) {
          Move(*unit, fields[2]);
        }
      }
    }
  }

  // A datagram to the Alt socket matches neither branch: it is on record and nothing more.
  void OnDatagram(Unit& unit, Sock kind, const udp::endpoint& from, const std::string& data) {
    if (kind == Sock::Cmd || kind == Sock::Fwd) {
      OnFrame(unit, kind, from, data);
    } else if (kind == Sock::Cfg) {
      OnText(unit, from, data);
    }
  }

  void OnFrame(Unit& unit, Sock kind, const udp::endpoint& from, const std::string& data) {
    std::string why;
    const auto packet = Frame::DecodeRequest(data, why);
    if (!packet) return Note(unit, "ignored malformed frame: " + why);
    // The status port answers level requests only.
    if (kind == Sock::Fwd && packet->Code() != Code::ReadChannelLevels) {
      return Note(unit, "ignored code " + std::to_string(packet->Code()) + " on fwd");
    }
    const auto handler = FrameHandlers().find(packet->Code());
    if (handler == FrameHandlers().end()) {
      return Note(unit, "ignored code " + std::to_string(packet->Code()));
    }
    // Handlers of storing commands return no frame, so a client gets no confirmation and has to
    // read the value back.
    if (const Reply reply = handler->second(unit.model, *packet)) {
      SendReply(unit, kind, from, reply->Encode(), true);
    }
  }

  void OnText(Unit& unit, const udp::endpoint& from, const std::string& data) {
    // A lookup sent straight to one unit gets the same text as a broadcast one, but from this unit
    // only.
    if (data == kLookupRequest) return SendLookupReply(unit, from);
    for (const TextRoute& route : kTextRoutes) {
      const bool match = route.exact ? data == route.prefix : data.starts_with(route.prefix);
      if (!match) continue;
      // The note is for the test; the sender gets no answer and can't tell this from a lost
      // datagram. A text that matches no route is dropped without even a note.
      if (route.needs_login && !unit.model.logged_in) return Note(unit, "not logged in");
      const TextResult result =
          route.handler(unit.model, std::string_view(data).substr(route.prefix.size()));
      if (result.reply) SendReply(unit, Sock::Cfg, from, *result.reply, false);
      // Comes after the reply, because a reboot of 0 ms may move the unit at once and the reply
      // would then leave from the new address.
      if (result.reboot) Reboot(unit);
      return;
    }
  }

  void Reboot(Unit& unit) {
    const int ms = unit.model.reboot_ms;
    // The sleep starts now and ends by the clock: with 1000 ms the unit ignores datagrams for the
    // next 1000000 microseconds.
    unit.asleep_until_us = NowUs() + std::int64_t{ms} * 1000;
    Note(unit, "rebooting");
    // The move waits for the end of the sleep, so until then the unit stays bound at its old
    // address and its traffic is still recorded.
    After(ms, [this, &unit] {
      const NetSettings& net = unit.model.net;
      // With dhcp on, a stored static address is ignored. An unchanged address needs no move,
      // which spares closing and binding the same sockets.
      if (!net.dhcp && !net.static_ip.empty() && net.static_ip != unit.model.ip) {
        Move(unit, net.static_ip);
      }
      Note(unit, "rebooted");
    });
  }

  // ---- outgoing datagrams

  std::string LookupReply(const Unit& unit) const {
    const UnitModel& u = unit.model;
    const Faults& f = unit.faults;
    // Replaces the whole text, so none of the parts below apply.
    if (f.lookup == "raw") return f.lookup_raw;
    std::string marker(kProductMarker);
    if (f.lookup == "nomarker") marker = "Lumenix";
    if (f.lookup == "longmarker") marker += "X";
    if (f.lookup == "upper") marker = "LUMIVANT";
    // With mac M1, port 1000, type LED5.1 and empty lookup fields this ends up as
    // AM1/1000///Lumivant/LED5.1/, seven fields of which the third, fourth and seventh are empty.
    // The six fault leaves off the last field, and eight adds one more empty field.
    std::string reply = (f.lookup == "lower" ? "a" : "A") + u.mac + "/" + std::to_string(u.port) +
                        "/" + u.lookup_fields[0] + "/" + u.lookup_fields[1] + "/" + marker + "/" +
                        u.type;
    if (f.lookup != "six") reply += "/" + u.lookup_fields[2];
    if (f.lookup == "eight") reply += "/";
    return reply;
  }

  void SendLookupReply(Unit& unit, const udp::endpoint& to) {
    SendReply(unit, Sock::Cfg, to, LookupReply(unit), false);
  }

  // Every answer of a unit goes through here, so that its faults apply.
  void SendReply(Unit& unit, Sock via, const udp::endpoint& to, std::string data, bool frame) {
    // A copy, taken when the request came: a delayed reply keeps the faults of that moment even if
    // a test clears them while it waits.
    const Faults faults = unit.faults;
    if (faults.silent) return Note(unit, "silent: reply dropped");
    // Damaged markers, the wrong port and splitting apply to frames only; silence and delay apply
    // to the text answers too.
    if (frame) {
      // A correct frame starts with 254 and ends with 255, so either change makes it one that a
      // careful reader must reject, at an unchanged length.
      if (faults.markers == "start" || faults.markers == "both") data.front() = char(253);
      if (faults.markers == "end" || faults.markers == "both") data.back() = 0;
      if (faults.wrong_port) via = Sock::Alt;
    }
    After(faults.late_ms, [this, &unit, via, to, data, frame, faults] {
      // A split at 10 sends a 29-byte frame as 10 and 19 bytes. A split at 29 or more would leave
      // an empty second part, so the frame goes out whole.
      if (!frame || faults.split == 0 || faults.split >= data.size()) {
        return Send(unit, via, to, data);
      }
      Send(unit, via, to, data.substr(0, faults.split));
      const std::string rest = data.substr(faults.split);
      if (faults.split_gap_ms == 0) return Send(unit, via, to, rest);
      After(faults.split_gap_ms, [this, &unit, via, to, rest] { Send(unit, via, to, rest); });
    });
  }

  void Send(Unit& unit, Sock via, const udp::endpoint& to, const std::string& data) {
    // Looked up at the moment of sending, so a delayed reply of a unit that has moved meanwhile
    // leaves from its new address.
    const auto it = unit.sockets.find(via);
    if (it == unit.sockets.end()) return Note(unit, "send-failed no socket");
    // What the peer answered must be on record before the peer can see the answer, and the
    // answer right after: a test acts on what comes back.
    Flush();
    boost::system::error_code error;
    // The form with an error code is used so that an unreachable peer gives a note and not an
    // exception that would end the program.
    it->second->send_to(boost::asio::buffer(data), to, 0, error);
    if (error) return Note(unit, "send-failed " + error.message());
    Answer("tx " + std::to_string(NowUs()) + " " + UnitName(&unit) + " " + SockName(via) + " " +
           Text(to) + " " + Hex(data));
  }

  void After(int ms, std::function<void()> action) {
    // Without a delay the action runs inside this call and not through the event loop, so an
    // undelayed reply is sent before the next datagram is handled.
    if (ms <= 0) return action();
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(ms));
    // The handler holds its own timer; otherwise the timer would be destroyed at the end of this
    // method, which cancels the wait.
    timer->async_wait([timer, action = std::move(action)](boost::system::error_code error) {
      if (!error) action();
    });
  }

  // ---- control channel

  void ReadControl() {
    boost::asio::async_read_until(control_, control_buffer_, '\n',
                                  [this](boost::system::error_code error, std::size_t) {
                                    if (error) return io_.stop();  // the test went away
                                    // The read may have brought in more than one line. getline
                                    // takes just the first and leaves the others in the buffer for
                                    // the next ReadControl.
                                    std::istream in(&control_buffer_);
                                    std::string line;
                                    std::getline(in, line);
                                    OnControl(line);
                                    if (!stopping_) ReadControl();
                                  });
  }

  using Command = std::string (Simulator::*)(std::istringstream& args);

  void OnControl(const std::string& line) {
    static const std::map<std::string, Command> commands = {
        {"ping", &Simulator::CmdPing},   {"units", &Simulator::CmdUnits},
        {"state", &Simulator::CmdState}, {"config", &Simulator::CmdConfig},
        {"fault", &Simulator::CmdFault}, {"event", &Simulator::CmdEvent},
        {"send", &Simulator::CmdSend},   {"move", &Simulator::CmdMove},
        {"quit", &Simulator::CmdQuit},
    };
    std::istringstream args(line);
    std::string name;
    args >> name;
    // Whatever a command throws, from a bad number to broken JSON, becomes its err line, so a test
    // that waits for one answer per command never hangs on a failure.
    try {
      const auto it = commands.find(name);
      if (it == commands.end()) throw std::runtime_error("unknown command " + name);
      const std::string payload = (this->*(it->second))(args);
      Answer(payload.empty() ? "ok" : "ok " + payload);
    } catch (const std::exception& e) {
      Answer(std::string("err ") + e.what());
    }
    // Stops only after the answer has been written, so that quit is also confirmed.
    if (stopping_) io_.stop();
  }

  // A unit by index or MAC; "*" (where allowed) is every unit.
  std::vector<Unit*> Select(std::istringstream& args, bool allow_all) {
    std::string which;
    if (!(args >> which)) throw std::runtime_error("missing unit");
    std::vector<Unit*> chosen;
    for (auto& unit : units_) {
      // The star counts only where the caller allows it. Elsewhere it is compared like any other
      // name and normally ends in the no-unit error.
      if ((allow_all && which == "*") || which == unit->model.mac ||
          which == std::to_string(unit->index)) {
        chosen.push_back(unit.get());
      }
    }
    if (chosen.empty()) throw std::runtime_error("no unit " + which);
    return chosen;
  }
  Unit& One(std::istringstream& args) { return *Select(args, false).front(); }

  static std::string Rest(std::istringstream& args) {
    std::string rest;
    // Skips the blanks before the text and then takes the whole line, so JSON with spaces in it
    // arrives in one piece.
    std::getline(args >> std::ws, rest);
    return rest;
  }

  std::string CmdPing(std::istringstream&) { return ""; }

  std::string CmdUnits(std::istringstream&) {
    json list = json::array();
    for (const auto& unit : units_) {
      list.push_back({{"index", unit->index},
                      {"mac", unit->model.mac},
                      {"ip", unit->model.ip},
                      {"port", unit->model.port},
                      {"type", unit->model.type}});
    }
    return list.dump();
  }

  std::string CmdState(std::istringstream& args) {
    const Unit& unit = One(args);
    json state = ModelJson(unit.model);
    // Added here because sleeping belongs to the simulator's unit and not to the model.
    state["asleep"] = unit.Asleep();
    return state.dump();
  }

  std::string CmdConfig(std::istringstream& args) {
    Unit& unit = One(args);
    ApplyModelJson(unit.model, json::parse(Rest(args)), false);
    return "";
  }

  std::string CmdFault(std::istringstream& args) {
    const std::vector<Unit*> chosen = Select(args, true);
    std::string name, value;
    args >> name >> value;
    // Run only by the faults that are switches, so values like 200 or both don't have to pass this
    // check.
    auto on = [&] {
      if (value != "on" && value != "off") throw std::runtime_error("expected on or off");
      return value == "on";
    };
    for (Unit* unit : chosen) {
      Faults& f = unit->faults;
      if (name == "clear") {
        // Resets every fault of the unit, the lookup kind and its raw text included.
        f = Faults{};
      } else if (name == "silent") {
        f.silent = on();
      } else if (name == "late") {
        f.late_ms = std::stoi(value);
      } else if (name == "split") {
        f.split = std::stoul(value);
        std::string gap;
        f.split_gap_ms = (args >> gap) ? std::stoi(gap) : 0;
      } else if (name == "wrongport") {
        f.wrong_port = on();
      } else if (name == "markers") {
        // Checked here because an unknown word would otherwise be stored and have no effect, and a
        // test would believe its fault was active.
        if (value != "ok" && value != "start" && value != "end" && value != "both") {
          throw std::runtime_error("markers: ok, start, end or both");
        }
        f.markers = value;
      } else if (name == "lookup") {
        static const std::vector<std::string> kinds = {"ok",         "six",   "eight", "nomarker",
                                                       "longmarker", "upper", "lower", "raw"};
        if (std::find(kinds.begin(), kinds.end(), value) == kinds.end()) {
          throw std::runtime_error("unknown lookup fault " + value);
        }
        f.lookup = value;
        if (value == "raw") f.lookup_raw = Rest(args);
      } else {
        throw std::runtime_error("unknown fault " + name);
      }
    }
    return "";
  }

  std::string CmdEvent(std::istringstream& args) {
    Unit& unit = One(args);
    std::string text, to;
    if (!(args >> text)) text = "btn=1";
    args >> to;
    if (to.empty()) to = BroadcastFor(unit.model.ip) + ":" + std::to_string(kForwarderPort);
    Send(unit, Sock::Cmd, ParseEndpoint(to), text);
    return "";
  }

  std::string CmdSend(std::istringstream& args) {
    Unit& unit = One(args);
    std::string via, to, hex;
    args >> via >> to >> hex;
    static const std::map<std::string, Sock> kinds = {
        {"cmd", Sock::Cmd}, {"fwd", Sock::Fwd}, {"cfg", Sock::Cfg}, {"alt", Sock::Alt}};
    const auto kind = kinds.find(via);
    if (kind == kinds.end()) throw std::runtime_error("socket: cmd, fwd, cfg or alt");
    // The bytes go out as given, with no frame check and no faults, so a test can send anything
    // from any of the four sockets. A dash sends an empty datagram.
    Send(unit, kind->second, ParseEndpoint(to), Unhex(hex));
    return "";
  }

  std::string CmdMove(std::istringstream& args) {
    Unit& unit = One(args);
    std::string ip;
    args >> ip;
    Move(unit, ip);
    // Move does not throw on failure but puts the old address back, so the comparison turns that
    // into an err line.
    if (unit.model.ip != ip) throw std::runtime_error("cannot bind " + ip);
    return "";
  }

  std::string CmdQuit(std::istringstream&) {
    // Only sets the flag; stopping here would end the loop before OnControl has answered.
    stopping_ = true;
    return "";
  }

  boost::asio::io_context& io_;
  boost::asio::posix::stream_descriptor control_;
  boost::asio::streambuf control_buffer_;
  std::vector<std::shared_ptr<udp::socket>> broadcast_;
  // Held by pointer so that each unit keeps its address, which receives and timers refer to. The
  // list is filled in the constructor and not changed afterwards.
  std::vector<std::unique_ptr<Unit>> units_;
  bool stopping_ = false;
  static constexpr std::chrono::milliseconds kFlushDelay{1};
  boost::asio::steady_timer flush_timer_{io_};
  // True from the first record of a batch until its timer fires. An Answer in between empties the
  // text but leaves the timer running, which then writes whatever has gathered since.
  bool flush_armed_ = false;
  std::string out_;
};

json LoadConfig(const std::string& argument) {
  // The first character decides: a brace or bracket means JSON given directly, anything else is a
  // file name. Leading blanks would therefore make inline JSON a file name.
  if (!argument.empty() && (argument.front() == '{' || argument.front() == '[')) {
    return json::parse(argument);
  }
  std::ifstream file(argument);
  if (!file) throw std::runtime_error("cannot read " + argument);
  return json::parse(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--config") {
    std::cerr << "usage: light_unit_sim --config <file.json | inline JSON>\n";
    return 2;
  }
  // Covers the setup as well: a bad configuration or an address that can't be bound ends with a
  // message and exit code 1 before ready is printed. Wrong arguments give 2.
  try {
    boost::asio::io_context io;
    Simulator simulator(io, LoadConfig(argv[2]));
    simulator.Start();
    // Returns once quit was answered or standard input ended, since either of them stops the loop.
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "light_unit_sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
