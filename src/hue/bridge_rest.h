// What the administration panels ask a paired or unpaired hue bridge over its REST interface, and
// how they write its lamps into the lights store. Call under the module lock. No thread waits for
// a bridge: its answer comes later on the daemon loop, so the store may have changed meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "hue/hue_json.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

// Gets a bridge's answer passed through StripJSON, or "" when none came in time. Runs on the
// loop the request was made with, under the module lock, always after the asking call returned.
using BridgeAnswer = std::function<void(const std::string& answer)>;

// GET http://<ip>/api/<usr><path> of the bridge `unit`; `done` gets "" when no answer came within
// `limit`, or without a request when the unit's `ip` is not an IPv4 address or its `usr` not a
// plain user name. `loop` must outlive the request.
void GetFromBridge(platform::EventLoop& loop, const xml::Node& unit, const std::string& path,
                   std::chrono::seconds limit, BridgeAnswer done);

// How long the panels wait for a bridge to answer whether it knows the stored user name.
inline constexpr std::chrono::seconds kBridgeProbeTimeLimit{4};

// POST http://<ip>/api/ with {"devicetype":"Lumivanta"}: a request for a new user name, which the
// bridge grants while its link button is pressed. The answer as GetFromBridge gives it.
void AskBridgeForUser(platform::EventLoop& loop, const xml::Node& unit, std::chrono::seconds limit,
                      BridgeAnswer done);

// One lamp as the bridge lists it: its key ("1", "3", ...), its name as GetJSONname reads it,
// and its unique id ("" when it has none).
struct BridgeLamp {
  std::string key;
  std::string name;
  std::string uniqueid;
};

// The lamps of a lamp-list answer in the order of its text. Throws std::runtime_error, before
// anything is written, when the answer is not an object, a lamp is not an object or a key is
// not letters and digits.
std::vector<BridgeLamp> ReadBridgeLamps(const HueJSON& answer);

// The name a lamp element gets when the bridge reports none.
inline constexpr char kUntitledHueLamp[] = "!Untitled hue bulb";

// Where `lampid` stands among the attributes of an appended lamp element.
enum class LampIdPlace { First, Last };

// Appends "ch" + `number` to the bridge `unit`: `state` "1", `value` "128", `hue` "32768",
// `sat` "128", `dimspeed` "4" and `lampid` = the lamp's key, then its name (kUntitledHueLamp when
// it is empty) as text. Throws std::runtime_error when the element cannot be made.
xml::Node AppendHueLamp(const xml::Node& unit, std::size_t number, const BridgeLamp& lamp,
                        LampIdPlace place);

// The status line of a lamp: "<number>) <name>" and a line end.
std::string HueLampLine(std::size_t number, const std::string& name);

}  // namespace LumivantaModule
