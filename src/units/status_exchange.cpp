#include <strings.h>
#include <algorithm>
#include <cmath>

#include "core/text_values.h"
#include "platform/module_lock.h"
#include "units/unit_protocol.h"
#include "units/unit_status_report.h"

namespace LumivantaModule {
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
constexpr Kind kOtherKind{"", "Lumivanta LED driver ", 12};

const Kind& KindOf(const std::string& type) {
  if (type.size() >= 3) {
    for (const Kind& kind : kKinds) {
      if (strncasecmp(type.c_str(), kind.prefix, 3) == 0) return kind;
    }
  }
  return kOtherKind;
}

// The text of `type` after its kind, split at ".": the first two pieces read as one number
// ("LED5.1" gives 51). A type without "." has none.
int TypeNumber(const std::string& type) {
  const std::string rest = type.size() > 3 ? type.substr(3) : std::string();
  const auto dot = rest.find('.');
  if (dot == std::string::npos) throw std::invalid_argument("type without a type number");
  const auto end = rest.find('.', dot + 1);
  const std::string second = rest.substr(dot + 1, end == std::string::npos ? end : end - dot - 1);
  return static_cast<int>(std::trunc(core::Val(rest.substr(0, dot) + second)));
}

// A level byte as a percentage: multiples of 0.4 in their shortest form.
std::string Percentage(int level) {
  const int tenths = level * 4;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

// The pattern "###.0": one decimal, no leading zero.
std::string OneDecimal(double value) {
  const long long tenths = std::llround(value * 10);
  const long long whole = tenths / 10;
  return (whole == 0 ? std::string() : std::to_string(whole)) + "." +
         std::to_string(std::llabs(tenths % 10));
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

// The form of the exchange that waits for this reply, when one does and the reply comes from
// the unit that was asked.
static std::optional<StatusForm> PendingForm(const UnitProtocol& module,
                                             const platform::Datagram& datagram) {
  if (datagram.address != module.StatusAddress || datagram.port != module.StatusPort) {
    return std::nullopt;
  }
  if (SameText(module.UDPResult, datagram.address)) return StatusForm::Html;
  if (SameText(module.UDPResult, "x" + datagram.address)) return StatusForm::Text;
  return std::nullopt;
}

std::string UDPSock1::get_op(int level) {
  return level < 250 ? "The unit is operating at reduced efficiency due to the heat threshold "
                     : "The unit is operating att normal efficiency ";
}

void UnitProtocol::GetLumivantaUnitStatus(const xml::Node& unit) {
  try {
    StatusUnit = unit;
    StatusUnitType = unit.Attribute("type");
    if (!MyUDPSock1.IsBound()) MyUDPSock1.Bind(0);
    MyUDPSock1.UDPbuffer.Erase(unit.Attribute("ip"));
    SendToUnit(unit, units::UnitCommandPacket(units::UnitCommand::ReadUnitInfo));
  } catch (...) {
  }
}

void UDPSock1::Process_Cmd_51(const platform::Datagram& datagram,
                              const units::UnitCommandPacket& frame, const xml::Node& unit) {
  const std::string type = unit.Attribute("type");
  const Kind& kind = KindOf(type);
  const int type_number = TypeNumber(type);
  const int base = type_number > 29 ? 480 : 240;

  const int channels = std::min<int>(frame.Byte(14), units::kChannelCount);
  if (type_number > 20 && type_number != 51 &&
      core::Val(unit.Attribute("channels")) != frame.Byte(14)) {
    for (const xml::Node& copy : module_.Module.LumivantaLightXML.Select(
             "//unit[@mac=$mac]", {{"mac", unit.Attribute("mac")}})) {
      copy.SetAttribute("channels", std::to_string(channels));
    }
  }

  const auto form = PendingForm(module_, datagram);
  if (!form) return;
  const bool html = *form == StatusForm::Html;
  const int threshold = html ? 80 : 100;
  const int voltage = frame.Byte(3) < threshold ? frame.Byte(3) : frame.Byte(3) / 10;
  const int frequency = frame.Byte(27) * base;
  if (!html) {
    module_.UDPResultData = std::to_string(base) + ":" + std::to_string(frame.Byte(27) - 1) + ":" +
                            std::to_string(frame.Byte(26)) + ":" + std::to_string(frame.Byte(16));
  }
  const std::string& unit_type = module_.StatusUnitType;
  std::string version = unit_type.size() > 3 ? unit_type.substr(unit_type.size() - 3) : unit_type;
  if (html) version = EscapeHtml(version);

  std::string mode;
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
    module_.UDPTempResult = "<p>" + std::string(kind.name) + "Version: " + version + versions +
                            "</p><p>Input voltage: " + std::to_string(voltage) + " V.</p><p>" +
                            mode + "</p><p>Circuit temp: " + std::to_string(frame.Byte(2)) +
                            "°C.</p><p>" + efficiency + "</p>";
  } else {
    module_.UDPTempResult = std::string(kind.name) + "Version: " + version + versions +
                            "\nInput voltage: " + std::to_string(voltage) + " V.\n" + mode +
                            "\nCircuit temp: " + std::to_string(frame.Byte(2)) + "°C. " +
                            efficiency;
  }
}

void UDPSock1::Process_Cmd_50(const platform::Datagram& datagram, units::UnitCommandPacket& frame,
                              const xml::Node& unit) {
  const auto form = PendingForm(module_, datagram);
  if (!form) return;
  const bool html = *form == StatusForm::Html;
  const double stored = std::trunc(core::Val(unit.Attribute("channels")));
  int count = stored > 0 ? static_cast<int>(std::min<double>(stored, units::kChannelCount))
                         : KindOf(unit.Attribute("type")).channels;
  const std::vector<xml::Node> elements = unit.ElementChildren();
  if (static_cast<std::size_t>(count) > elements.size()) {
    throw std::invalid_argument("unit element with too few channels");
  }

  double present = 0;
  double rated = 0;
  std::string lines;
  for (int k = 1; k <= count; ++k) {
    const xml::Node& channel = elements[k - 1];
    int level = frame.Level(k);
    if (units::KindOfColor(channel.Attribute("color")) == units::ChannelKind::RelayNC) {
      if (level == 0) {
        level = units::LevelFull;
      } else if (level == units::LevelFull) {
        level = 0;
      }
      frame.SetByte(static_cast<std::size_t>(1 + k), static_cast<std::uint8_t>(level));
    }
    const double watt = core::Val(channel.Attribute("watt"));
    const double power = watt * level / 250.0;
    present += power;
    rated += watt;
    const std::string name = channel.Text();
    if (html) {
      lines += "<p>" + EscapeHtml(name) + ": " + Percentage(level) + "% (" + OneDecimal(power) +
               "W)</p>";
    } else {
      lines +=
          "     " + name + ": " + Percentage(level) + "% @ " + units::FormatDecimal(power) + "W\n";
    }
  }
  if (html) {
    module_.TotalWattage += present;
    module_.AvailableWattage += rated;
    // A unit without wattages has no meaningful share: it shows ".0%".
    const std::string share = rated > 0 ? OneDecimal(present / rated * 100) : ".0";
    module_.UDPResult = module_.UDPTempResult + "<p>Energy consumption: " + OneDecimal(present) +
                        "W (" + share + "%)</p><p>&nbsp;</p>" + lines;
  } else {
    module_.UDPResult = module_.UDPTempResult + "\n\n" + lines;
  }
}

StatusExchange::StatusExchange(UnitProtocol& module)
    : module_(module), hold_(module.StatusExchangeMutex, std::defer_lock) {
  // Never wait for the exchange while holding the module lock.
  platform::ModuleUnlock unlock;
  hold_.lock();
}

StatusExchange::~StatusExchange() {
  if (module_.UDPSock1Mode == 20) module_.UDPSock1Mode = 0;
  module_.UDPTempResult.clear();
  module_.UDPResult.clear();
  module_.StatusAddress.clear();
  module_.StatusPort = 0;
}

std::optional<std::string> StatusExchange::Ask(const xml::Node& unit, StatusForm form,
                                               std::chrono::milliseconds limit) {
  const std::string ip = unit.Attribute("ip");
  const std::string marker = form == StatusForm::Html ? ip : "x" + ip;
  module_.UDPTempResult.clear();
  module_.UDPResult = marker;
  module_.StatusAddress = ip;
  module_.StatusPort = PortNumber(unit.Attribute("port"));
  module_.UDPSock1Mode = 20;
  module_.GetLumivantaUnitStatus(unit);
  const bool answered = platform::WaitUntil([&] { return module_.UDPResult != marker; }, limit);
  std::optional<std::string> answer;
  if (answered) answer = module_.UDPResult;
  module_.UDPResult.clear();
  module_.StatusAddress.clear();
  module_.StatusPort = 0;
  return answer;
}

}  // namespace LumivantaModule
