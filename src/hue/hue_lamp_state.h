// Lamp states sent to hue bridges: one asynchronous PUT per lamp, never waited for, with one
// send throttle per bridge for whole-unit sends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "platform/http_client.h"

namespace platform {
class EventLoop;
class Timer;
}  // namespace platform

namespace LumivantaModule {

// The state body of a lamp element at a dim factor, one line of JSON:
//   {"on": true, "hue": H, "sat": S, "bri": B, "transitiontime": T}, B = Int(value x factor),
//   {"on": false, "transitiontime": T} when B is below 1.
// Each number is the whole part of the stored attribute's numeric value (a missing or malformed
// one gives 0), so the body is valid JSON whatever the store holds.
std::string HueLampStateBody(const xml::Node& lamp, double factor);

// The lamp's key on its bridge: its `lampid` when that is a key (letters and digits), otherwise
// the digits after "ch" in its element name; "" when it has neither.
std::string HueLampKey(const xml::Node& lamp);

// PUT http://<ip>/api/<usr>/lights/<key>/state with the state body and no content type, or
// nothing when the unit's `ip` is not an IPv4 address, its `usr` is not a plain user name or
// the lamp has no key.
std::optional<platform::HttpRequest> HueLampStateRequest(const xml::Node& unit,
                                                         const xml::Node& lamp, double factor);

// Hands one request to an asynchronous client; nothing waits for or reads the answer.
using HueTransport = std::function<void(platform::HttpRequest)>;

// Sends hue lamp states. Call under the module lock. Destroy it with the module lock held or
// after `loop` has stopped.
class HueLampSender {
 public:
  // Sends through asynchronous HTTP clients that report to `loop`.
  explicit HueLampSender(platform::EventLoop& loop);
  HueLampSender(platform::EventLoop& loop, HueTransport transport);
  ~HueLampSender();
  HueLampSender(const HueLampSender&) = delete;
  HueLampSender& operator=(const HueLampSender&) = delete;

  // Whole unit: every child with `state` above 0 at the factor `dim`. A bridge (by its unit's
  // `id`) takes at most one whole-unit send per 0.2 s per child of the unit, counted from the
  // end of its previous one; a send that comes sooner is held back and goes out when that time
  // is over, replaced by any later send for the same bridge that comes before then.
  void SetPhilipsHueLights(const xml::Node& unit, double dim);

  // One lamp (the element "ch" + lamp below unit) at once, at Masterdimmer, whatever its
  // `state`; `dim` is not used. A held-back state of the same lamp is dropped, as this one is
  // newer. Throws std::out_of_range when the unit has no such lamp.
  void SetPhilipsHueLights(const xml::Node& unit, std::int64_t lamp, double dim);

  // The brightness factor of the single-lamp send.
  double Masterdimmer = 1.0;

 private:
  struct LampRequest {
    std::string key;
    platform::HttpRequest request;
  };
  struct Bridge {
    std::int64_t LastHue = 0;  // end of the last whole-unit send, whole tenths of a second
    std::optional<std::vector<LampRequest>> pending;
    std::size_t pending_children = 0;
    std::unique_ptr<platform::Timer> flush;
  };

  void Send(Bridge& bridge, std::vector<LampRequest> lamps);
  void HoldBack(const std::string& id, Bridge& bridge, std::int64_t now_us);
  void Flush(const std::string& id);

  platform::EventLoop& loop_;
  HueTransport transport_;
  std::map<std::string, Bridge> bridges_;
};

}  // namespace LumivantaModule
