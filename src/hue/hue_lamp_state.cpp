/*
 * Turns the lamp elements of a hue unit into PUT requests and hands them to a transport, with
 * whole-unit sends throttled per bridge. A whole-unit send builds its requests first, then either
 * passes them on or stores them as the bridge's pending list and arms a timer whose action, Flush,
 * sends them later. A single-lamp send bypasses the throttle but takes the same lamp out of the
 * pending list, so an older state cannot overwrite the newer one. Callers and the timer share the
 * entries in `bridges_`, keyed by the unit's `id`.
 */
#include "hue/hue_lamp_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/text_values.h"
#include "core/xml_helper.h"
#include "hue/bridge_values.h"
#include "hue/hue_json.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "platform/whole_number.h"

namespace LumivantaModule {
namespace {

constexpr std::int64_t kMicrosecondsPerTenth = 100000;
constexpr std::int64_t kTenthsPerChild = 2;
// Nothing reads a lamp's answer; a lamp state this late is of no use and would only hold a
// worker while an unreachable bridge lets the connection hang.
constexpr std::chrono::seconds kLampStateTimeLimit{10};

// Truncated toward zero; NaN gives 0 and huge values stop at the ends of the range.
std::int64_t WholePart(double value) {
  return platform::SaturatedWholeNumber<std::int64_t>(value);
}

std::int64_t WholeAttribute(const xml::Node& element, const char* name) {
  return WholePart(core::Val(element.Attribute(name)));
}

// One line with a blank after every ":" and ",", as bridges are sent it.
std::string SpacedObject(const HueJSON& object) {
  // A size of 1 means that only the opening brace is there, so the first member gets no comma
  // before it.
  std::string text = "{";
  for (const auto& [name, value] : object.items()) {
    if (text.size() > 1) text += ", ";
    text += HueJSON(name).dump() + ": " + value.dump();
  }
  return text + "}";
}

// True while a bridge whose last whole-unit send ended at `last_hue` (whole tenths) must not
// take another one for a unit of `children` lamps.
bool InSendWindow(std::int64_t last_hue, std::size_t children, std::int64_t now_us) {
  // The end itself still counts as inside: with last_hue 1000 and 3 children the window ends at
  // 1006 tenths, so 100600000 us is held back and 100600001 us is not. Dividing as double keeps
  // that last microsecond.
  const double window_end =
      static_cast<double>(last_hue + kTenthsPerChild * static_cast<std::int64_t>(children));
  return static_cast<double>(now_us) / kMicrosecondsPerTenth <= window_end;
}

bool AllDigits(const std::string& text) {
  // all_of is true for an empty range, so the empty text has to be refused separately.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string HueLampStateBody(const xml::Node& lamp, double factor) {
  // Cut after the multiplication: value 200 at factor 0.5 gives 100, while value 1 at 0.5 gives 0
  // and switches the lamp off.
  const std::int64_t bri = WholePart(core::Val(lamp.Attribute("value")) * factor);
  HueJSON body = HueJSON::object();
  if (bri >= 1) {
    body["on"] = true;
    body["hue"] = WholeAttribute(lamp, "hue");
    body["sat"] = WholeAttribute(lamp, "sat");
    body["bri"] = bri;
  } else {
    body["on"] = false;
  }
  body["transitiontime"] = WholeAttribute(lamp, "dimspeed");
  return SpacedObject(body);
}

std::string HueLampKey(const xml::Node& lamp) {
  std::string key = lamp.Attribute("lampid");
  if (IsHueKey(key)) return key;
  // The first two characters are dropped without being looked at: "ch12" gives "12". A name of two
  // characters or fewer leaves no number and so no key.
  const std::string name = lamp.Name();
  const std::string number = name.size() > 2 ? name.substr(2) : "";
  return AllDigits(number) ? number : "";
}

std::optional<platform::HttpRequest> HueLampStateRequest(const xml::Node& unit,
                                                         const xml::Node& lamp, double factor) {
  const std::string ip = unit.Attribute("ip");
  const std::string usr = unit.Attribute("usr");
  const std::string key = HueLampKey(lamp);
  // All three go into the URL unescaped, so each must pass its check before the address is put
  // together.
  if (!IsIPv4Address(ip) || !IsHueUserName(usr) || key.empty()) return std::nullopt;
  platform::HttpRequest request;
  request.method = "PUT";
  request.url = "http://" + ip + "/api/" + usr + "/lights/" + key + "/state";
  request.body = HueLampStateBody(lamp, factor);
  request.time_limit = kLampStateTimeLimit;
  request.verify_certificates = false;
  return request;
}

HueLampSender::HueLampSender(platform::EventLoop& loop)
    : HueLampSender(loop, [&loop](platform::HttpRequest request) {
        // The loop is captured by reference and must outlive this sender.
        platform::HttpFetchAsync(loop, std::move(request), nullptr);
      }) {}

HueLampSender::HueLampSender(platform::EventLoop& loop, HueTransport transport)
    : loop_(loop), transport_(std::move(transport)) {}

// Defined here because the header only declares platform::Timer, and destroying the unique_ptr in
// Bridge needs the complete type.
HueLampSender::~HueLampSender() = default;

void HueLampSender::SetPhilipsHueLights(const xml::Node& unit, double dim) {
  const std::vector<xml::Node> children = unit.ElementChildren();
  std::vector<LampRequest> lamps;
  for (const xml::Node& lamp : children) {
    if (core::Val(lamp.Attribute("state")) <= 0) continue;
    if (auto request = HueLampStateRequest(unit, lamp, dim)) {
      // The key is kept beside the request so that a later single-lamp send can find and drop this
      // entry.
      lamps.push_back({HueLampKey(lamp), std::move(*request)});
    }
  }
  const std::string id = unit.Attribute("id");
  Bridge& bridge = bridges_[id];
  const std::int64_t now = platform::Microseconds();
  // The window counts all children of the unit, including those skipped above for their `state` or
  // for want of a valid request.
  if (InSendWindow(bridge.LastHue, children.size(), now)) {
    // Replaces the whole earlier list, even when the new one is empty; lamps that were only in the
    // earlier list are then not sent.
    bridge.pending = std::move(lamps);
    bridge.pending_children = children.size();
    HoldBack(id, bridge, now);
    return;
  }
  Send(bridge, std::move(lamps));
}

void HueLampSender::SetPhilipsHueLights(const xml::Node& unit, std::int64_t lamp, double) {
  const xml::Node element = XMLHelper::FindNodeNameInXMLNode(unit, "ch" + std::to_string(lamp));
  if (!element) throw std::out_of_range("the hue unit has no lamp ch" + std::to_string(lamp));
  auto request = HueLampStateRequest(unit, element, Masterdimmer);
  if (!request) return;
  const auto bridge = bridges_.find(unit.Attribute("id"));
  // Uses find, so a single-lamp send creates no bridge entry. It leaves LastHue alone too, and so
  // does not lengthen the window for whole-unit sends.
  if (bridge != bridges_.end() && bridge->second.pending) {
    std::erase_if(*bridge->second.pending,
                  [key = HueLampKey(element)](const LampRequest& held) { return held.key == key; });
  }
  transport_(std::move(*request));
}

// `lamps` is taken by value because Flush passes the contents of bridge.pending, which the first
// statement resets.
void HueLampSender::Send(Bridge& bridge, std::vector<LampRequest> lamps) {
  bridge.pending.reset();
  if (bridge.flush) bridge.flush->SetMode(platform::Timer::Mode::Off);
  for (LampRequest& lamp : lamps) transport_(std::move(lamp.request));
  // Read after the requests are handed over and cut to whole tenths: 12345678 us is stored as 123.
  bridge.LastHue = platform::Microseconds() / kMicrosecondsPerTenth;
}

void HueLampSender::HoldBack(const std::string& id, Bridge& bridge, std::int64_t now_us) {
  // With LastHue 123 and 4 children the release is at 13100000 us; at 12500000 us that leaves 600
  // ms, and the timer gets 601. The extra millisecond makes up for the truncation and for the
  // window's end still counting as inside.
  const std::int64_t release_us =
      (bridge.LastHue + kTenthsPerChild * static_cast<std::int64_t>(bridge.pending_children)) *
      kMicrosecondsPerTenth;
  const std::int64_t delay_ms = std::max<std::int64_t>(0, release_us - now_us) / 1000 + 1;
  if (!bridge.flush) {
    bridge.flush = std::make_unique<platform::Timer>(loop_);
    // Captures the id, not the Bridge, so Flush looks the entry up again. The timer is made once
    // and re-armed for later holds.
    bridge.flush->Action = [this, id] { Flush(id); };
  }
  // The cap keeps the delay within int. Firing too early does no harm, as Flush checks the window
  // again.
  bridge.flush->SetPeriod(static_cast<int>(std::min<std::int64_t>(delay_ms, 1 << 30)));
  bridge.flush->SetMode(platform::Timer::Mode::Single);
}

void HueLampSender::Flush(const std::string& id) {
  const auto found = bridges_.find(id);
  if (found == bridges_.end() || !found->second.pending) return;
  Bridge& bridge = found->second;
  const std::int64_t now = platform::Microseconds();
  // The window may still be open when the timer fires; the list then stays pending and the timer
  // is armed anew.
  if (InSendWindow(bridge.LastHue, bridge.pending_children, now)) {
    HoldBack(id, bridge, now);
    return;
  }
  Send(bridge, std::move(*bridge.pending));
}

}  // namespace LumivantaModule
