/*
 * Runs the simulator against real UDP sockets and compares its answers, state and records with
 * values written out by hand. Each test starts its own simulator from kConfig, sends datagrams
 * through `daemon` or a further Peer and reads the replies there, while control lines and recorded
 * traffic go through `sim`. The sockets and the control pipe are separate paths, so a test calls
 * Sync or one of the waits before it looks at what an unanswered datagram has changed. Silence is
 * checked by a receive that must time out.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "peers/light_unit_sim_driver.h"
#include "support/lan.h"
#include "units/unit_datagrams.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::LightUnitSim;
using testsupport::SimRecord;

// The wire as the protocol's tables give it, written out here rather than taken from the daemon.
constexpr int kLookupPort = 65535, kForwarderPort = 6060, kStatusPort = 1001;
namespace Code {
constexpr int SetLights = 0, StoreDefaultLights = 3, ConfigureUnit = 4, SetInputFunctions = 5,
              SetInputSwitchModes = 6, SetInputContactTypes = 7, SetInputEventBroadcast = 8,
              ReadChannelLevels = 50, ReadUnitInfo = 51, ReadInputFunctions = 52,
              ReadStoredLights = 53, ReadInputContactTypes = 55, ReadInputEventBroadcast = 56;
// Inputs count from 1, so input 7 is stored by code 17. The same number names the store in a
// ReadStoredLights request.
constexpr int StoreInputLights(int input) {
  return 10 + input;
}
// Input 1 gives code 21, whose effect shows up in the state under "takeover" and "1".
constexpr int TakeoverLights(int input) {
  return 20 + input;
}
}  // namespace Code

// A received datagram with its sender's address and port, which the tests check as closely as the
// bytes.
struct Datagram {
  std::string ip;
  int port = 0;
  std::string data;
};

// The daemon's side of the LAN: one UDP socket on 10.77.0.1.
class Peer {
 public:
  // Port 0 lets the kernel pick a free port, which Port() reads back.
  explicit Peer(int port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in addr = Address(testsupport::SelfIp(), port);
    // On Linux a socket bound to one address does not get datagrams sent to the broadcast address,
    // so the event port listens on all of them.
    if (port == kForwarderPort) addr.sin_addr.s_addr = INADDR_ANY;  // takes broadcasts
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function, which a
    // constructor does not allow.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~Peer() { ::close(fd_); }

  int Port() const {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    return ntohs(addr.sin_port);
  }

  // A failed ASSERT leaves this helper but not the calling test, which then goes on to its own
  // checks.
  void Send(const std::string& ip, int port, const std::string& data) {
    const sockaddr_in to = Address(ip, port);
    ASSERT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              ssize_t(data.size()));
  }

  // Takes the oldest queued datagram, whoever sent it. An empty result means that the time ran out
  // or the call failed; tests use it both to wait for a reply and to show that none came.
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 1000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) != 1) return std::nullopt;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    char ip[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    // Built with the length from recvfrom, as frames contain zero bytes that would end a C string
    // early.
    return Datagram{ip, ntohs(from.sin_port), std::string(buffer, std::size_t(n))};
  }

 private:
  static sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    return addr;
  }
  int fd_;
};

// A frame byte by byte: 254, the code, `from_byte2` from byte 2 on, zeros, then `b26`, `b27`, 255.
std::string Frame(int code, std::vector<int> from_byte2 = {}, int b26 = 11, int b27 = 12) {
  std::vector<int> bytes = {254, code};
  bytes.insert(bytes.end(), from_byte2.begin(), from_byte2.end());
  // Pads or cuts to 26 bytes, so `from_byte2` has room for 24 values and the frame comes to 29.
  // Frame(50) is 254, 50, 24 zeros, 11, 12, 255.
  bytes.resize(26, 0);
  bytes.insert(bytes.end(), {b26, b27, 255});
  return std::string(bytes.begin(), bytes.end());
}

std::vector<int> Repeat(int value, std::size_t count) {
  return std::vector<int>(count, value);
}

// Used to put levels and speeds one after the other: 12 levels and 12 speeds fill bytes 2 to 25
// exactly.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected frames below repeat these numbers, so a change here needs the same change there.
// Unit 0 spells out most keys, while unit 1 leaves most to the simulator's defaults. Lists may be
// short: the one default speed is read back as 10 followed by zeros. The network test's waits are
// built around the 300 ms of "reboot_ms".
const json kConfig = {
    {"units",
     {{{"ip", "10.77.0.2"},
       {"port", 1000},
       {"mac", "0.4.163.1.2.3"},
       {"type", "LED5.1"},
       {"channels", 6},
       {"temp", 41},
       {"voltage", 125},
       {"efficiency", 249},
       {"version", {2, 1, 3, 4}},
       {"heat", 70},
       {"pwm_multiplier", 3},
       {"levels", {250, 125, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
       {"defaults", {{"levels", {50, 50, 251, 0, 0, 0, 0, 0, 0, 0, 0, 9}}, {"speeds", {10}}}},
       {"presets", {{"2", {{"levels", {251, 250}}, {"speeds", {8, 8}}}}}},
       {"functions", {1, 2, 3, 4, 5, 6, 7}},
       {"contacts", {0, 1, 0, 1, 0, 1, 1}},
       {"events", {1, 0, 0, 0, 0, 1, 1, 1}},
       {"lookup_fields", {"f2", "f3", "f6"}},
       {"net", {{"gateway", "10.77.0.1"}, {"netmask", "255.255.255.0"}}},
       {"reboot_ms", 300}},
      {{"ip", "10.77.0.3"}, {"port", 1234}, {"mac", "0.4.163.1.2.4"}, {"type", "DIM1.0"}}}}};

// GoogleTest builds a new fixture for each test, so state, faults and moved addresses do not carry
// over to the next one.
class LightUnitSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run"; }

  // Sends `request` to unit 0's command port and returns the one reply frame.
  std::optional<Datagram> Ask(const std::string& request, std::chrono::milliseconds wait) {
    // The reply is whatever arrives first at `daemon`, so a test must take an earlier answer off
    // the socket before it asks again.
    daemon.Send("10.77.0.2", 1000, request);
    return daemon.Receive(wait);
  }

  LightUnitSim sim{kConfig};
  Peer daemon;
};

TEST_F(LightUnitSimTest, LookupBroadcastIsAnsweredByEachUnitFromItsOwnAddress) {
  daemon.Send(testsupport::BroadcastIp(), kLookupPort, "X");
  // Keyed by sender address, because the two units may answer in either order.
  std::map<std::string, units::UnitLookupReply> replies;
  for (int i = 0; i < 2; ++i) {
    const auto reply = daemon.Receive();
    ASSERT_TRUE(reply);
    const auto parsed = units::ParseUnitLookupReply(reply->data);
    ASSERT_TRUE(parsed) << reply->data;
    replies[reply->ip] = *parsed;
  }
  EXPECT_EQ(replies["10.77.0.2"], (units::UnitLookupReply{"0.4.163.1.2.3", "1000", "LED5.1"}));
  EXPECT_EQ(replies["10.77.0.3"], (units::UnitLookupReply{"0.4.163.1.2.4", "1234", "DIM1.0"}));
  // The reply can overtake the record, which comes through the pipe and the reader thread, so this
  // waits instead of reading Records at once.
  const auto record = sim.WaitFor([](const SimRecord& r) { return r.socket == "lookup"; }, 1s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->data, "X");
  EXPECT_EQ(record->PeerIp(), testsupport::SelfIp());

  daemon.Send("10.77.0.2", kLookupPort, "X");  // unicast as well
  const auto unicast = daemon.Receive();
  ASSERT_TRUE(unicast);
  EXPECT_EQ(unicast->data, "A0.4.163.1.2.3/1000/f2/f3/Lumivant/LED5.1/f6");
  daemon.Send("10.77.0.9", kLookupPort, "X");  // no unit lives there
  EXPECT_FALSE(daemon.Receive(200ms));
}

TEST_F(LightUnitSimTest, EveryReplyChainAnswersFromTheCommandPort) {
  // An empty `reply` means the unit must stay silent.
  struct Case {
    std::string request;
    std::optional<std::string> reply;
  };
  // The list starts at byte 2, so 41, 125 and 249 are bytes 2 to 4, the version 2, 1, 3, 4 fills
  // bytes 10 to 13 and the channel count 6 is byte 14. Heat 70 and multiplier 3 take the places of
  // the request's fixed bytes 26 and 27.
  const std::string info =
      Frame(Code::ReadUnitInfo, {41, 125, 249, 0, 0, 0, 0, 0, 2, 1, 3, 4, 6}, 70, 3);
  // Store 3 holds the defaults and store 12 is preset 2, with its speeds from byte 14 on. The
  // event reply carries the first seven of the eight configured values; the last, a 1, comes back
  // as 0. Store 9 and code 54 are unknown, and SetLights changes state without a reply.
  const Case cases[] = {
      {Frame(Code::ReadChannelLevels),
       Frame(Code::ReadChannelLevels, {250, 125, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {Frame(Code::ReadUnitInfo), info},
      {Frame(Code::ReadInputFunctions), Frame(Code::ReadInputFunctions, {1, 2, 3, 4, 5, 6, 7})},
      {Frame(Code::ReadInputContactTypes),
       Frame(Code::ReadInputContactTypes, {0, 1, 0, 1, 0, 1, 1})},
      {Frame(Code::ReadInputEventBroadcast),
       Frame(Code::ReadInputEventBroadcast, {1, 0, 0, 0, 0, 1, 1})},
      {Frame(Code::ReadStoredLights, {3}),
       Frame(Code::ReadStoredLights, {50, 50, 251, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10})},
      {Frame(Code::ReadStoredLights, {12}),
       Frame(Code::ReadStoredLights, {251, 250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8})},
      {Frame(Code::ReadStoredLights, {13}),  // never stored: every channel kept
       Frame(Code::ReadStoredLights, {251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251})},
      {Frame(Code::ReadStoredLights, {9}), std::nullopt},
      {Frame(54), std::nullopt},
      {Frame(Code::SetLights), std::nullopt},
  };
  for (const Case& c : cases) {
    // Silent cases use up their whole wait, so they get a shorter one.
    const auto reply = Ask(c.request, c.reply ? 1000ms : 200ms);
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << testsupport::SimHex(c.request);
    if (!reply) continue;
    EXPECT_EQ(reply->ip, "10.77.0.2");
    EXPECT_EQ(reply->port, 1000);
    EXPECT_EQ(testsupport::SimHex(reply->data), testsupport::SimHex(*c.reply))
        << testsupport::SimHex(c.request);
  }
}

TEST_F(LightUnitSimTest, KeepsTheStateItsCommandsSetAndRecordsEveryFrame) {
  // Level 251 keeps a channel as it is, so this frame changes the second channel alone: 250, 125,
  // 0 becomes 250, 77, 0.
  std::vector<int> lights = Repeat(251, 12);
  lights[1] = 77;
  const std::vector<int> preset = Join(Repeat(99, 12), Repeat(4, 12));
  const std::string sent[] = {
      Frame(Code::SetLights, Join(lights, {0, 5})),
      Frame(Code::StoreDefaultLights, preset),
      Frame(Code::StoreInputLights(7), preset),
      Frame(Code::SetInputFunctions, {9, 9, 9, 9, 9, 9, 9}),
      Frame(Code::SetInputContactTypes, {1, 1, 1, 1, 1, 1, 0}),
      Frame(Code::SetInputEventBroadcast, {0, 1, 0, 0, 0, 0, 1, 1}),
      Frame(Code::SetInputSwitchModes, {0, 0, 0, 0, 0, 0}),
      Frame(Code::TakeoverLights(1), {251, 10}),
      Frame(Code::ConfigureUnit, {0, 60}),
  };
  // None of these commands is answered, so the socket is still empty when the Ask calls below read
  // from it.
  for (const auto& packet : sent) daemon.Send("10.77.0.2", 1000, packet);
  // The result holds all matches, not just the number waited for, so the size check also catches a
  // frame recorded twice.
  const auto frames = sim.WaitForCount(
      [](const SimRecord& r) { return r.received && r.socket == "cmd"; }, std::size(sent), 2s);
  ASSERT_EQ(frames.size(), std::size(sent));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].data, sent[i]) << i;
    EXPECT_EQ(frames[i].unit, "0");
    EXPECT_EQ(frames[i].PeerIp(), testsupport::SelfIp());
  }

  // A record is made before its frame is handled, so the records alone do not prove the state.
  // This control line waits behind the frames, and its answer shows their effect.
  const json state = sim.State("0");
  EXPECT_EQ(state["levels"], json({250, 77, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(state["speeds"][1], 5);
  EXPECT_EQ(state["defaults"]["levels"], json(std::vector<int>(12, 99)));
  EXPECT_EQ(state["presets"]["7"]["speeds"], json(std::vector<int>(12, 4)));
  EXPECT_EQ(state["switch_modes"], json({0, 0, 0, 0, 0, 0}));
  // Code 21 carried levels 251 and 10 for input 1, so index 1 is 10.
  EXPECT_EQ(state["takeover"]["1"]["levels"][1], 10);
  // ConfigureUnit sent 0 in byte 2, the multiplier, and 60 in byte 3, the heat.
  EXPECT_EQ(state["heat"], 60);
  EXPECT_EQ(state["pwm_multiplier"], 3);  // a zero multiplier byte leaves it alone

  EXPECT_EQ(testsupport::SimHex(Ask(Frame(Code::ReadInputFunctions), 1s)->data),
            testsupport::SimHex(Frame(Code::ReadInputFunctions, {9, 9, 9, 9, 9, 9, 9})));
  // Eight values were set and seven come back, as in the reply chain test; byte 9 is zero.
  EXPECT_EQ(testsupport::SimHex(Ask(Frame(Code::ReadInputEventBroadcast), 1s)->data),
            testsupport::SimHex(Frame(Code::ReadInputEventBroadcast, {0, 1, 0, 0, 0, 0, 1})));
  // Store 17 is preset 7, written above by StoreInputLights(7).
  EXPECT_EQ(testsupport::SimHex(Ask(Frame(Code::ReadStoredLights, {17}), 1s)->data),
            testsupport::SimHex(Frame(Code::ReadStoredLights, preset)));
}

TEST_F(LightUnitSimTest, CountsInsteadOfKeepingWhileAskedTo) {
  const auto is_cmd = [](const SimRecord& r) { return r.received && r.socket == "cmd"; };
  const std::string lights = Frame(Code::SetLights, Join(Repeat(251, 12), {0, 5}));
  sim.CountInstead(is_cmd);
  for (int i = 0; i < 5; ++i) daemon.Send("10.77.0.2", 1000, lights);
  // Goes to port 1001, which is recorded under another socket name than "cmd", so `is_cmd` turns
  // it down.
  daemon.Send("10.77.0.2", kStatusPort, Frame(Code::ReadChannelLevels));  // not counted
  EXPECT_EQ(sim.WaitForCounted(5, 2s), 5u);
  // The record of the status request is written before the answer to the ping, and the reader
  // takes lines in order, so it has been judged by the time Sync returns.
  sim.Sync();
  // Waits for a sixth match that must not come; the timeout hands back the count as it stands.
  EXPECT_EQ(sim.WaitForCounted(6, 50ms), 5u);
  // While counting, records that do not match are not kept either.
  EXPECT_TRUE(sim.Records().empty());

  // An empty function turns keeping back on and sets the count to zero.
  sim.CountInstead(nullptr);
  daemon.Send("10.77.0.2", 1000, lights);
  ASSERT_EQ(sim.WaitForCount(is_cmd, 1, 2s).size(), 1u);
  // A zero timeout just reads the count. The frame above was kept, so it was not counted.
  EXPECT_EQ(sim.WaitForCounted(1, 0ms), 0u);
}

// Like a real unit it checks the markers and fixed bytes of every request, so that a sender that
// gets one wrong sees no answer and no change.
TEST_F(LightUnitSimTest, RequestWithAWrongFixedByteIsIgnored) {
  std::string short_frame = Frame(Code::ReadChannelLevels);
  short_frame.pop_back();
  std::string bad_start = Frame(Code::ReadChannelLevels);
  bad_start[0] = char(253);
  // Each text is the reason the simulator gives in its note. The frames differ from a good 29-byte
  // request in one thing each, so a refusal can be traced to that one check.
  const std::pair<std::string, const char*> cases[] = {
      {Frame(Code::ReadChannelLevels, {}, 10, 12), "byte 26 is 10"},
      {Frame(Code::ReadChannelLevels, {}, 11, 13), "byte 27 is 13"},
      {bad_start, "byte 0 is 253"},
      {Frame(Code::ReadChannelLevels) + "x", "length 30"},
      {short_frame, "length 28"},
  };
  for (const auto& [request, why] : cases) {
    EXPECT_FALSE(Ask(request, 200ms)) << why;
    // An ignored frame gives no reply to wait for, so Sync makes sure its note has been read
    // before Notes is called.
    sim.Sync();
    const std::vector<std::string> notes = sim.Notes();
    ASSERT_FALSE(notes.empty());
    // One frame is sent per round, so the newest note belongs to it.
    EXPECT_NE(notes.back().find(std::string("ignored malformed frame: ") + why), std::string::npos)
        << notes.back();
  }
  // Had this frame been accepted, the first twelve levels would read 7; byte 26 is 10 instead of
  // 11, so the configured levels must remain.
  daemon.Send("10.77.0.2", 1000, Frame(Code::SetLights, Repeat(7, 12), 10, 12));
  sim.Sync();
  EXPECT_EQ(sim.State("0")["levels"], json({250, 125, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(LightUnitSimTest, DimUnitTakesItsModeFromConfigureUnit) {
  // Bytes 2, 3 and 4 are multiplier, heat and mode, and a zero leaves its setting alone. The
  // second frame therefore sets heat to 30 while multiplier 3 and mode 1 from the first stay.
  daemon.Send("10.77.0.3", 1234, Frame(Code::ConfigureUnit, {3, 0, 1}));  // multiplier 3, PWM
  daemon.Send("10.77.0.3", 1234, Frame(Code::ConfigureUnit, {0, 30}));    // heat
  daemon.Send("10.77.0.3", 1234, Frame(Code::ReadUnitInfo));
  const auto reply = daemon.Receive();
  ASSERT_TRUE(reply);
  // Checked with ASSERT because the lines below index up to byte 27.
  ASSERT_EQ(reply->data.size(), 29u);
  // The casts matter where char is signed: a byte above 127 would compare as negative.
  EXPECT_EQ(std::uint8_t(reply->data[16]), 1);   // PWM signal
  EXPECT_EQ(std::uint8_t(reply->data[26]), 30);  // heat
  EXPECT_EQ(std::uint8_t(reply->data[27]), 3);   // multiplier
}

TEST_F(LightUnitSimTest, ForwarderRequestsOnPort1001AndEventDatagrams) {
  // Bound to the event port on all addresses, so this one socket gets status replies, the
  // broadcast event and the unicast event.
  Peer forwarder(kForwarderPort);
  forwarder.Send("10.77.0.2", kStatusPort, Frame(Code::ReadChannelLevels));
  const auto reply = forwarder.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ip, "10.77.0.2");
  EXPECT_EQ(reply->data, Frame(Code::ReadChannelLevels, {250, 125, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The forwarder's echo of a ReadUnitInfo frame keeps bytes 2..25 and is answered the same way.
  forwarder.Send("10.77.0.2", kStatusPort, Frame(Code::ReadChannelLevels, {41, 125, 249}));
  EXPECT_TRUE(forwarder.Receive());
  // Port 1001 answers ReadChannelLevels alone; the same ReadUnitInfo frame does get a reply on the
  // command port.
  forwarder.Send("10.77.0.2", kStatusPort, Frame(Code::ReadUnitInfo));
  EXPECT_FALSE(forwarder.Receive(200ms));

  // Without further words the text is "btn=1" and the target is the broadcast address on port
  // 6060.
  sim.Command("event 0");  // broadcast
  const auto event = forwarder.Receive();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->ip, "10.77.0.2");
  EXPECT_EQ(event->data, "btn=1");
  sim.Command("event 1 CMD=7 10.77.0.1:6060");
  const auto unicast = forwarder.Receive();
  ASSERT_TRUE(unicast);
  EXPECT_EQ(unicast->ip, "10.77.0.3");
  EXPECT_TRUE(units::IsUnitEventDatagram(unicast->data));
}

TEST_F(LightUnitSimTest, NetworkSettingsExchangeAndStaticAddressAfterReboot) {
  // A socket of its own keeps the text answers apart from the frames `daemon` receives.
  Peer dialog;
  dialog.Send("10.77.0.2", 65535, "GDH");  // not logged in: no answer
  dialog.Send("10.77.0.2", 65535, "LWrong1");
  // One wait covers both datagrams: neither the query before login nor the wrong login may be
  // answered.
  EXPECT_FALSE(dialog.Receive(200ms));
  dialog.Send("10.77.0.2", 65535, "LKd3Wo9");
  EXPECT_EQ(dialog.Receive()->data, "A");
  std::vector<std::string> answers;
  for (const char* query : {"GDH", "GGI", "GBU", "GNM"}) {
    dialog.Send("10.77.0.2", 65535, query);
    const auto answer = dialog.Receive();
    ASSERT_TRUE(answer) << query;
    EXPECT_EQ(answer->ip, "10.77.0.2");
    answers.push_back(answer->data);
  }
  // D1 and B1 come from the simulator's defaults, as kConfig sets just the gateway and netmask.
  EXPECT_EQ(answers, (std::vector<std::string>{"D1", "G10.77.0.1", "B1", "N255.255.255.0"}));

  for (const char* set : {"SBU0|2000", "SDH0|2001", "SIP10.77.0.6|2002", "SGI10.77.0.9|2003",
                          "SNM255.255.0.0|2004", "E"}) {
    dialog.Send("10.77.0.2", 65535, set);
  }
  // Once "E" is recorded, Sync waits until it has been handled, so the request below falls into
  // the reboot.
  ASSERT_TRUE(sim.WaitFor([](const SimRecord& r) { return r.data == "E"; }, 1s));
  sim.Sync();
  daemon.Send("10.77.0.2", 1000, Frame(Code::ReadChannelLevels));
  EXPECT_FALSE(daemon.Receive(100ms));  // rebooting
  // With the 100 ms wait above this makes 500 ms, well past the 300 ms of silence.
  std::this_thread::sleep_for(400ms);
  daemon.Send(testsupport::BroadcastIp(), kLookupPort, "X");
  std::optional<Datagram> moved;
  // Both units answer the broadcast in any order, so the loop reads until 300 ms pass without a
  // reply and picks out unit 0 by its MAC, since its address has changed.
  for (auto reply = daemon.Receive(); reply; reply = daemon.Receive(300ms)) {
    if (reply->data.find("0.4.163.1.2.3") != std::string::npos) moved = reply;
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->ip, "10.77.0.6");
  const json net = sim.State("0")["net"];
  EXPECT_EQ(net["dhcp"], false);
  EXPECT_EQ(net["broadcast_cmds"], false);
  EXPECT_EQ(net["gateway"], "10.77.0.9");
  EXPECT_EQ(net["netmask"], "255.255.0.0");
  // The login does not outlast the reboot.
  EXPECT_EQ(sim.State("0")["logged_in"], false);
}

TEST_F(LightUnitSimTest, ForcedAddressMovesTheUnitWithThatMac) {
  daemon.Send(testsupport::BroadcastIp(), 65535, "A0.4.163.1.2.4/Kd3Wo9/10.77.0.8");
  // A broadcast is recorded by the shared socket under "lookup", not by the unit it names.
  ASSERT_TRUE(sim.WaitFor(
      [](const SimRecord& r) { return r.socket == "lookup" && r.data.starts_with("A"); }, 1s));
  // The move must be finished before the next datagram goes to the new address.
  sim.Sync();
  daemon.Send("10.77.0.8", 1234, Frame(Code::ReadChannelLevels));
  const auto reply = daemon.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ip, "10.77.0.8");
  EXPECT_EQ(sim.State("1")["ip"], "10.77.0.8");
  EXPECT_EQ(sim.State("0")["ip"], "10.77.0.2");
  // The simulator's "err" answer comes out of Command as an exception, and the refused move must
  // leave the address as it was.
  EXPECT_THROW(sim.Command("move 0 192.0.2.1"), std::runtime_error);  // not on the LAN
  EXPECT_EQ(sim.State("0")["ip"], "10.77.0.2");
}

TEST_F(LightUnitSimTest, FaultSwitchesOnFrameReplies) {
  const std::string levels =
      Frame(Code::ReadChannelLevels, {250, 125, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string request = Frame(Code::ReadChannelLevels);

  sim.Command("fault 0 silent on");
  EXPECT_FALSE(Ask(request, 300ms));
  // The star reaches every unit and drops the faults set so far.
  sim.Command("fault * clear");

  sim.Command("fault 0 late 400");
  // Taken before the request is sent, so time spent on sending can only lengthen the measured
  // delay, never fail the check.
  const auto start = std::chrono::steady_clock::now();
  const auto late = Ask(request, 2000ms);
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(late->data, levels);
  sim.Command("fault 0 late 0");

  // The 29-byte reply comes as 10 and 19 bytes, both from the command port.
  sim.Command("fault 0 split 10");
  const auto first = Ask(request, 1000ms);
  const auto second = daemon.Receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->data.size(), 10u);
  EXPECT_EQ(first->data + second->data, levels);
  EXPECT_EQ(second->port, 1000);
  sim.Command("fault 0 split 0");

  sim.Command("fault 0 wrongport on");
  const auto wrong = Ask(request, 1000ms);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->ip, "10.77.0.2");
  // The reply is whole and from the right address, so a receiver can tell it from a good one by
  // the source port alone.
  EXPECT_NE(wrong->port, 1000);
  EXPECT_EQ(wrong->data, levels);
  sim.Command("fault 0 wrongport off");

  sim.Command("fault 0 markers end");
  const auto bad_end = Ask(request, 1000ms);
  ASSERT_TRUE(bad_end);
  EXPECT_EQ(std::uint8_t(bad_end->data[28]), 0);
  // No reset is needed in between, as the new markers mode takes the place of the old one.
  sim.Command("fault 0 markers start");
  EXPECT_EQ(std::uint8_t(Ask(request, 1000ms)->data[0]), 253);
  sim.Command("fault 0 markers ok");
  EXPECT_EQ(Ask(request, 1000ms)->data, levels);
}

TEST_F(LightUnitSimTest, FaultSwitchesOnLookupReplies) {
  struct Case {
    std::string fault;
    std::string reply;
    // Whether the daemon's own parser should accept the reply.
    bool well_formed;
  };
  // "six" lacks the last field and "eight" ends in an extra empty one. Letter case does not matter
  // to the parser, so "upper" and "lower" are accepted, while "longmarker" fails because the
  // marker must match as a whole. "raw" takes the rest of the line, spaces included.
  const Case cases[] = {
      {"six", "A0.4.163.1.2.3/1000/f2/f3/Lumivant/LED5.1", false},
      {"eight", "A0.4.163.1.2.3/1000/f2/f3/Lumivant/LED5.1/f6/", false},
      {"nomarker", "A0.4.163.1.2.3/1000/f2/f3/Lumenix/LED5.1/f6", false},
      {"longmarker", "A0.4.163.1.2.3/1000/f2/f3/LumivantX/LED5.1/f6", false},
      {"upper", "A0.4.163.1.2.3/1000/f2/f3/LUMIVANT/LED5.1/f6", true},
      {"lower", "a0.4.163.1.2.3/1000/f2/f3/Lumivant/LED5.1/f6", true},
      {"raw Ax' or '1'='1/1000/x/x/Lumivant/LED5.1/x", "Ax' or '1'='1/1000/x/x/Lumivant/LED5.1/x",
       false},
  };
  for (const Case& c : cases) {
    sim.Command("fault 0 lookup " + c.fault);
    daemon.Send("10.77.0.2", kLookupPort, "X");
    const auto reply = daemon.Receive();
    ASSERT_TRUE(reply) << c.fault;
    EXPECT_EQ(reply->data, c.reply);
    EXPECT_EQ(units::ParseUnitLookupReply(reply->data).has_value(), c.well_formed) << c.fault;
  }
  // The silent fault covers lookup replies as well as frames.
  sim.Command("fault 0 silent on");
  daemon.Send("10.77.0.2", kLookupPort, "X");
  EXPECT_FALSE(daemon.Receive(200ms));
}

TEST_F(LightUnitSimTest, RawSendAndControlErrors) {
  // One byte longer than a frame; "send" passes any bytes on unchanged.
  const std::string oversized(30, '\xfe');
  sim.Command("send 0 cmd 10.77.0.1:" + std::to_string(daemon.Port()) + " " +
              testsupport::SimHex(oversized));
  const auto raw = daemon.Receive();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->data, oversized);
  EXPECT_EQ(raw->port, 1000);
  // Datagrams the simulator sends are recorded too, as "tx" under the socket they left from.
  EXPECT_TRUE(sim.WaitFor([](const SimRecord& r) { return !r.received && r.socket == "cmd"; }, 1s));
  // An unknown command, an unknown configuration key and a unit index that does not exist are each
  // refused, which Command turns into an exception.
  EXPECT_THROW(sim.Command("frobnicate"), std::runtime_error);
  EXPECT_THROW(sim.Command("config 0 {\"colour\": 1}"), std::runtime_error);
  EXPECT_THROW(sim.Command("fault 9 silent on"), std::runtime_error);
  sim.Command("config 0 {\"temp\": 50}");
  // A unit can be named by its MAC as well as by its index. The configuration command above
  // changed one key of the running unit.
  EXPECT_EQ(sim.State("0.4.163.1.2.3")["temp"], 50);
}

}  // namespace
