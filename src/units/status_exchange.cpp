/*
 * Asks a unit for its status and turns its replies into one HTML or text answer.
 * StatusExchange::Send notes whom it asked and puts a marker into UDPResult. Process_Cmd_51 then
 * leaves the heading in UDPTempResult, and Process_Cmd_50 adds the channel lines and overwrites
 * the marker, which is how TakeAnswer knows that an answer came. All of this state lies in the
 * module and the socket, so an exchange may use it only while it holds the socket's StatusTurn.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_document.h"
#include "platform/html_escape.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"
#include "platform/whole_number.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"
#include "units/unit_status_report.h"

namespace units {
namespace {

struct Kind {
  const char* prefix;
  const char* name;
  int channels;
};

constexpr Kind kKinds[] = {
    {"CCD", "Lumivanta Constant Current Driver ", 6},
    {"CVD", "Lumivanta Constant Voltage Driver ", 6},
    {"SLD", "Lumivanta slim LED driver ", 4},
    {"DIM", "Lumivanta dimmer ", 4},
    {"LSD", "Lumivanta LED strip driver ", 4},
    {"PoE", "Lumivanta PoE LED driver ", 4},
};
// Returned when no prefix in kKinds fits. Its empty prefix is never compared.
constexpr Kind kOtherKind{"", "Lumivanta LED driver ", 12};

const Kind& KindOf(const std::string& type) {
  for (const Kind& kind : kKinds) {
    if (platform::StartsWithIgnoringCase(type, kind.prefix)) return kind;
  }
  return kOtherKind;
}

// The text of `type` after its kind, split at ".": the first two pieces read as one number
// ("LED5.1" gives 51). A type without "." has none.
int TypeNumber(const std::string& type) {
  const std::string rest = type.size() > 3 ? type.substr(3) : std::string();
  const auto dot = rest.find('.');
  // Process_Cmd_51 comes here before it changes anything, so such a type leaves the store and the
  // pending answer as they were.
  if (dot == std::string::npos) throw std::invalid_argument("type without a type number");
  const auto end = rest.find('.', dot + 1);
  // Anything after a second "." is ignored: "LED5.1.2" leaves "5.1.2", whose pieces "5" and "1"
  // again give 51.
  const std::string second = rest.substr(dot + 1, end == std::string::npos ? end : end - dot - 1);
  // Held to int: a reply may carry any digits ("LED9999999999.1"), and only the order matters.
  return platform::SaturatedWholeNumber<int>(core::Val(rest.substr(0, dot) + second));
}

// A level byte as a percentage: multiples of 0.4 in their shortest form.
std::string Percentage(int level) {
  // Counts in whole tenths, which avoids binary fractions: level 250 gives 1000 and so "100",
  // level 127 gives 508 and so "50.8".
  const int tenths = level * 4;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

// The pattern "###.0": one decimal, no leading zero.
std::string OneDecimal(double value) {
  if (!std::isfinite(value)) value = 0;
  if (std::fabs(value) >= 1e17) {
    // Past the range of tenths in 64 bits, where no fraction is left to show anyway.
    char buffer[400];  // "%.0f" of the largest double takes 309 digits
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return std::string(buffer) + ".0";
  }
  // 12.34 becomes 123 tenths and shows as "12.3"; 0.5 becomes 5 tenths and, having no whole part,
  // shows as ".5".
  const long long tenths = std::llround(value * 10);
  const long long whole = tenths / 10;
  return (whole == 0 ? std::string() : std::to_string(whole)) + "." +
         std::to_string(std::llabs(tenths % 10));
}

// Tells whether a datagram belongs to the question now open, and in which form its asker wants the
// answer. Address and port must be those Send noted, and UDPResult must still hold the marker: the
// bare address for HTML, the address after an "x" for text. Once the answer has replaced the
// marker, further frames find no form and are left out of it.
std::optional<LumivantaModule::StatusForm> PendingForm(const UDPSock1& socket,
                                                       const platform::Datagram& datagram) {
  if (datagram.address != socket.StatusAddress || datagram.port != socket.StatusPort) {
    return std::nullopt;
  }
  const std::string& marker = LumivantaModule::Module().UDPResult;
  if (xml::NamesEqualIgnoringCase(marker, datagram.address))
    return LumivantaModule::StatusForm::Html;
  if (xml::NamesEqualIgnoringCase(marker, "x" + datagram.address))
    return LumivantaModule::StatusForm::Text;
  return std::nullopt;
}

}  // namespace

// Both texts end in a space because the caller puts the percentage in brackets right after them.
std::string UDPSock1::get_op(int level) {
  return level < 250 ? "The unit is operating at reduced efficiency due to the heat threshold "
                     : "The unit is operating att normal efficiency ";
}

// Does two separate jobs: it brings the stored channel count up to date for any frame it is given,
// then writes the heading of the answer if this unit is the one being asked. The heading stays in
// UDPTempResult until Process_Cmd_50 picks it up, so UDPResult keeps its marker here.
void UDPSock1::Process_Cmd_51(const platform::Datagram& datagram, const UnitCommandPacket& frame,
                              const xml::Node& unit) {
  LumivantaModule::State& module = LumivantaModule::Module();
  const std::string type = unit.Attribute("type");
  const Kind& kind = KindOf(type);
  const int type_number = TypeNumber(type);
  const int base = type_number > 29 ? 480 : 240;

  // A unit never has more than twelve channels, whatever it reports.
  const int channels = std::min<int>(frame.Byte(14), kChannelCount);
  // Only a differing count is written, so a unit that reports the same count again leaves the
  // store alone. The lights settings hold their own copies of a unit, hence the search by "mac"
  // through the whole document instead of a change to `unit` only.
  if (type_number > 20 && type_number != 51 && core::Val(unit.Attribute("channels")) != channels) {
    for (const xml::Node& copy :
         module.LumivantaLightXML.Elements("//unit", "mac", unit.Attribute("mac"))) {
      copy.SetAttribute("channels", std::to_string(channels));
    }
  }

  const auto form = PendingForm(*this, datagram);
  if (!form) return;
  const bool html = *form == LumivantaModule::StatusForm::Html;
  const int threshold = html ? 80 : 100;
  // A reading at or above the threshold is divided by ten, with the remainder cut off: 240 shows
  // as 24 V and 125 as 12 V, while 48 stays 48 V. The threshold depends on the form, so a reading
  // of 90 shows as 9 V in HTML and 90 V in text.
  const int voltage = frame.Byte(3) < threshold ? frame.Byte(3) : frame.Byte(3) / 10;
  // With a base of 480, a byte 27 of 2 gives 960 Hz.
  const int frequency = frame.Byte(27) * base;
  if (!html) {
    // Four numbers joined by colons, for the text form only. With a base of 480 and a byte 27 of 3
    // they begin "480:2:".
    module.UDPResultData = std::to_string(base) + ":" + std::to_string(frame.Byte(27) - 1) + ":" +
                           std::to_string(frame.Byte(26)) + ":" + std::to_string(frame.Byte(16));
  }
  const std::string& unit_type = module.StatusUnitType;
  // The version is the end of the type, "5.1" for "LED5.1". It is read from the type that
  // GetLumivantaUnitStatus noted, and is escaped for HTML because it is stored text, unlike the
  // fixed kind names.
  std::string version = unit_type.size() > 3 ? unit_type.substr(unit_type.size() - 3) : unit_type;
  if (html) version = platform::EscapeHtml(version);

  std::string mode;
  // The string_view makes this compare characters; two `const char*` would compare addresses.
  if (kind.prefix == std::string_view("DIM") && frame.Byte(16) > 0) {
    mode = "Operation mode: PWM signal @ " + std::to_string(frequency) + " Hz.";
  } else if (kind.prefix == std::string_view("DIM")) {
    mode = "Operation mode: 0-10V dimmer.";
  } else {
    mode = "PWM frequency: " + std::to_string(frequency) + " Hz.";
  }
  const std::string versions =
      " (" + std::to_string(frame.Byte(10)) + "." + std::to_string(frame.Byte(11)) + ", " +
      std::to_string(frame.Byte(12)) + "." + std::to_string(frame.Byte(13)) + ").";
  const std::string efficiency = get_op(frame.Byte(4)) + "(" + Percentage(frame.Byte(4)) + "%).";
  if (html) {
    module.UDPTempResult = "<p>" + std::string(kind.name) + "Version: " + version + versions +
                           "</p><p>Input voltage: " + std::to_string(voltage) + " V.</p><p>" +
                           mode + "</p><p>Circuit temp: " + std::to_string(frame.Byte(2)) +
                           "°C.</p><p>" + efficiency + "</p>";
  } else {
    module.UDPTempResult = std::string(kind.name) + "Version: " + version + versions +
                           "\nInput voltage: " + std::to_string(voltage) + " V.\n" + mode +
                           "\nCircuit temp: " + std::to_string(frame.Byte(2)) + "°C. " + efficiency;
  }
}

// Completes the answer from the level frame. The frame is changed on the way: relays of colour
// "NC" get their levels turned round in it, so the caller sees the turned values afterwards.
void UDPSock1::Process_Cmd_50(const platform::Datagram& datagram, UnitCommandPacket& frame,
                              const xml::Node& unit) {
  LumivantaModule::State& module = LumivantaModule::Module();
  const auto form = PendingForm(*this, datagram);
  if (!form) return;
  const bool html = *form == LumivantaModule::StatusForm::Html;
  const int stored =
      platform::SaturatedWholeNumber<int>(core::Val(unit.Attribute("channels")), 0, kChannelCount);
  // A stored count of 0 says nothing about the unit, so the usual count of its kind stands in,
  // such as 4 for a "DIM" type.
  int count = stored > 0 ? stored : KindOf(unit.Attribute("type")).channels;
  const std::vector<xml::Node> elements = unit.ElementChildren();
  // Keeps `elements[k - 1]` within the list. The marker is still in UDPResult when this throws, so
  // the asker sees no answer.
  if (static_cast<std::size_t>(count) > elements.size()) {
    throw std::invalid_argument("unit element with too few channels");
  }

  double present = 0;
  double rated = 0;
  std::string lines;
  for (int k = 1; k <= count; ++k) {
    const xml::Node& channel = elements[k - 1];
    int level = frame.Level(k);
    // A normally closed relay has its load on at level 0, just as LiveChannelBytes sends 0 to
    // switch one on. The ends are swapped so that the answer shows the load, not the coil; levels
    // in between stay as reported.
    if (KindOfColor(channel.Attribute("color")) == ChannelKind::RelayNC) {
      if (level == 0) {
        level = LevelFull;
      } else if (level == LevelFull) {
        level = 0;
      }
      frame.SetByte(static_cast<std::size_t>(1 + k), static_cast<std::uint8_t>(level));
    }
    const double watt = core::Val(channel.Attribute("watt"));
    // Level 250 is full power, so a channel of 20 W at level 125 counts as 10 W.
    const double power = watt * level / 250.0;
    present += power;
    rated += watt;
    const std::string name = channel.Text();
    if (html) {
      lines += "<p>" + platform::EscapeHtml(name) + ": " + Percentage(level) + "% (" +
               OneDecimal(power) + "W)</p>";
    } else {
      lines += "     " + name + ": " + Percentage(level) + "% @ " + FormatDecimal(power) + "W\n";
    }
  }
  if (html) {
    // Added to, not set, so the totals run on over the HTML answers of several units. The text
    // form leaves them alone.
    module.TotalWattage += present;
    module.AvailableWattage += rated;
    // A unit without wattages has no meaningful share: it shows ".0%".
    const std::string share = rated > 0 ? OneDecimal(present / rated * 100) : ".0";
    module.UDPResult = module.UDPTempResult + "<p>Energy consumption: " + OneDecimal(present) +
                       "W (" + share + "%)</p><p>&nbsp;</p>" + lines;
  } else {
    module.UDPResult = module.UDPTempResult + "\n\n" + lines;
  }
  // The callback is taken out of the socket before it runs, so it runs at most once for each Send
  // and may itself start the next question without its new callback being wiped. UDPResult has to
  // be complete by now, since the callback may read it.
  if (StatusAnswered) std::exchange(StatusAnswered, nullptr)();
}

}  // namespace units

namespace LumivantaModule {

// Sends the request and returns without waiting. Exceptions end here, so an asker notices a failed
// send only by the answer staying away.
void GetLumivantaUnitStatus(const xml::Node& unit) {
  try {
    State& module = Module();
    module.StatusUnit = unit;
    module.StatusUnitType = unit.Attribute("type");
    if (!module.MyUDPSock1) return;
    // Port 0 lets the system choose a free port; a socket already bound keeps the one it has.
    if (!module.MyUDPSock1->IsBound()) module.MyUDPSock1->Bind(0);
    // Bytes left from an earlier reply would otherwise be joined to the new one and spoil its
    // length.
    module.MyUDPSock1->UDPbuffer.Erase(unit.Attribute("ip"));
    SendToUnit(unit, units::UnitCommandPacket(units::UnitCommand::ReadUnitInfo));
  } catch (...) {
  }
}

// `granted` is not called when the turn is free at once, so a caller that passes one has to check
// HasTurn after construction as well.
StatusExchange::StatusExchange(std::function<void()> granted) : socket_(Module().MyUDPSock1.get()) {
  if (socket_ == nullptr) throw std::logic_error("no unit socket");
  ticket_ = socket_->StatusTurn.Join(std::move(granted));
}

// The waiting form. The constructor it delegates to has finished by the time the wait can fail, so
// throwing here still runs the destructor, which takes the ticket out of the line.
StatusExchange::StatusExchange() : StatusExchange(std::function<void()>()) {
  // The turn passes on when its holder ends, which gives the module lock up and so wakes this.
  if (!platform::WaitUntil([this] { return HasTurn(); }, std::chrono::hours(24))) {
    throw std::runtime_error("the status exchange stayed taken");
  }
}

// The remembered pointer is compared before anyone follows it, and callers must be ready for null.
units::UDPSock1* StatusExchange::Socket() const {
  // The socket may have gone (the module ended) while this asker waited.
  return Module().MyUDPSock1.get() == socket_ ? socket_ : nullptr;
}

bool StatusExchange::HasTurn() const {
  const units::UDPSock1* socket = Socket();
  return socket != nullptr && socket->StatusTurn.Holds(ticket_);
}

// Only the holder clears the shared state; an asker that gives up while waiting must not wipe the
// exchange in progress. Leave comes last because it may run the next asker's callback, which can
// call Send straight away: clearing after that would erase the new marker.
StatusExchange::~StatusExchange() {
  units::UDPSock1* socket = Socket();
  if (socket == nullptr) return;
  if (socket->StatusTurn.Holds(ticket_)) {
    State& module = Module();
    // A mode set by someone else in the meantime is left standing.
    if (module.UDPSock1Mode == 20) module.UDPSock1Mode = 0;
    module.UDPTempResult.clear();
    module.UDPResult.clear();
    socket->StatusAddress.clear();
    socket->StatusPort = 0;
    socket->StatusAnswered = nullptr;
  }
  socket->StatusTurn.Leave(ticket_);
}

// Opens a question and returns at once; the answer is fetched with TakeAnswer, from `answered` or
// after a wait. Everything PendingForm compares is in place before the request goes out, or the
// reply would be ignored.
void StatusExchange::Send(const xml::Node& unit, StatusForm form, std::function<void()> answered) {
  units::UDPSock1* socket = Socket();
  if (socket == nullptr || !HasTurn()) throw std::logic_error("status exchange without its turn");
  State& module = Module();
  const std::string ip = unit.Attribute("ip");
  marker_ = form == StatusForm::Html ? ip : "x" + ip;
  // Otherwise the heading of the unit asked before could end up above this unit's channel lines.
  module.UDPTempResult.clear();
  module.UDPResult = marker_;
  socket->StatusAddress = ip;
  socket->StatusPort = PortNumber(unit.Attribute("port"));
  socket->StatusAnswered = std::move(answered);
  module.UDPSock1Mode = 20;
  GetLumivantaUnitStatus(unit);
}

// Closes the question whether or not it was answered. An unchanged marker means no answer, and an
// empty marker_ means that nothing was sent or that the answer was taken already, so a second call
// returns nothing. Clearing the address makes PendingForm ignore a reply that comes too late.
std::optional<std::string> StatusExchange::TakeAnswer() {
  State& module = Module();
  std::optional<std::string> answer;
  if (!marker_.empty() && module.UDPResult != marker_) answer = module.UDPResult;
  marker_.clear();
  module.UDPResult.clear();
  if (units::UDPSock1* socket = Socket()) {
    socket->StatusAddress.clear();
    socket->StatusPort = 0;
    socket->StatusAnswered = nullptr;
  }
  return answer;
}

std::optional<std::string> StatusExchange::Ask(const xml::Node& unit, StatusForm form,
                                               std::chrono::milliseconds limit) {
  Send(unit, form);
  // The result of the wait is not needed, since TakeAnswer makes the same comparison. The turn is
  // kept afterwards, so one exchange can ask several units in a row.
  platform::WaitUntil([&] { return Module().UDPResult != marker_; }, limit);
  return TakeAnswer();
}

}  // namespace LumivantaModule
