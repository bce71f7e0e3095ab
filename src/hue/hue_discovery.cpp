/*
 * Finds a hue bridge and records it in the lights store through a chain of callbacks. Detect asks
 * the service, CheckListing picks the first bridge from the answer, CheckPhilipsHueBridge updates
 * the address of known units, and AddPhilipsHueBridge probes an unknown one and appends its unit.
 * Each step hands `done` to the next, and the step that ends the chain runs it. The store can
 * change between a request and its answer, so the probe's callback looks for the bridge again
 * before adding it.
 */
#include "hue/hue_discovery.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "core/lumivanta_module.h"
#include "core/xml_helper.h"
#include "hue/bridge_values.h"
#include "hue/hue_json.h"
#include "platform/http_client.h"
#include "platform/settings.h"

namespace LumivantaModule {
namespace {

constexpr std::chrono::seconds kDiscoveryTimeLimit{5};
constexpr std::chrono::seconds kProbeTimeLimit{5};

// GETs `url`; `then` gets the body, "" when no answer came in time or the request failed, on
// the module's loop under the module lock.
void Get(const std::string& url, std::chrono::seconds limit, bool verify_certificates,
         std::function<void(const std::string&)> then) {
  // Without a loop no callback could run, so this throws. Detect turns that into a finished
  // detection, while direct callers of the check or the probe get the exception.
  platform::EventLoop* loop = Module().Loop;
  if (loop == nullptr) throw std::logic_error("the module has no loop");
  platform::HttpRequest request;
  request.url = url;
  request.time_limit = limit;
  request.verify_certificates = verify_certificates;
  platform::HttpFetchAsync(
      *loop, std::move(request),
      [then = std::move(then)](const platform::HttpResponse& answer) { then(answer.body); });
}

std::vector<xml::Node> UnitsOfBridge(const xml::Document& lights, const std::string& id) {
  return lights.Elements("//unit", "id", id);
}

// `done` is optional, and calling an empty std::function would throw.
void Finish(const std::function<void()>& done) {
  if (done) done();
}

void Registered(const std::function<void(bool)>& done, bool added) {
  if (done) done(added);
}

// Appends the unpaired bridge unit to the registry.
void AppendBridgeUnit(const xml::Document& lights, const std::string& ip, const std::string& id) {
  const xml::Node myunits = XMLHelper::FindNodeNameInXMLDocument(lights, "myunits");
  // Both lookups come before the first write, so a store without a registry is left unchanged.
  if (!myunits) throw std::runtime_error("the lights store has no unit registry");
  const xml::Node units = XMLHelper::FindNodeNameInXMLNode(myunits, "units");
  if (!units) throw std::runtime_error("the lights store has no unit registry");
  const xml::Node unit = XMLHelper::AddChildNodeToNode(units, "unit");
  if (!unit) throw std::runtime_error("the bridge's unit element could not be made");
  unit.SetAttribute("state", "0");
  unit.SetAttribute("mac", id);
  unit.SetAttribute("ip", ip);
  unit.SetAttribute("port", "80");
  unit.SetAttribute("type", "hue");
  unit.SetAttribute("id", id);
  // This placeholder passes IsHueUserName, so GetFromBridge does send a request for a unit that is
  // not paired yet.
  unit.SetAttribute("usr", "no_user");
  unit.SetAttribute("name", "hue bridge");
}

// Checks the first bridge the service's answer lists.
void CheckListing(const xml::Document& lights, const std::string& answer, int UDPSock1Mode,
                  std::function<void()> done) {
  if (answer.empty() || answer == "[]") return Finish(done);
  // StripJSON removes the outer brackets, so `[{...},{...}]` becomes `{...},{...}`, and
  // ReadHueJSON reads just the first value of that. A blank rest, as from `[ ]`, reads as an empty
  // object and fails the next test.
  const HueJSON bridge = ReadHueJSON(StripJSON(answer));
  if (!bridge.is_object() || !bridge.contains("internalipaddress") || !bridge.contains("id")) {
    return Finish(done);
  }
  const std::string ip = GetJSONname("internalipaddress", &bridge);
  const std::string id = GetJSONname("id", &bridge);
  // This also stops the "JSON Error" text that GetJSONname returns on failure: it is no address,
  // and its space makes it no key.
  if (!IsIPv4Address(ip) || !IsHueKey(id)) return Finish(done);
  CheckPhilipsHueBridge(lights, UDPSock1Mode, ip, id, std::move(done));
}

void Detect(const xml::Document& lights, std::function<int()> UDPSock1Mode,
            std::function<void()> done) {
  try {
    const std::string service = platform::HueDiscoveryUrl();
    if (service.empty()) return Finish(done);
    // `done` is copied into the callback, not moved, because the outer catch still needs it when
    // the request cannot be started.
    Get(service + "/api/nupnp", kDiscoveryTimeLimit, true,
        [lights, UDPSock1Mode = std::move(UDPSock1Mode), done](const std::string& answer) {
          try {
            // The mode is read here, after the answer came. `done` is passed as a copy, so the
            // handler below can still run it if the check throws.
            CheckListing(lights, answer, UDPSock1Mode(), done);
          } catch (...) {
            // A failed detection changes nothing and is tried again at the next one.
            Finish(done);
          }
        });
  } catch (...) {
    Finish(done);
  }
}

}  // namespace

void DetectPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode,
                            std::function<void()> done) {
  Detect(
      lights, [UDPSock1Mode] { return UDPSock1Mode; }, std::move(done));
}

void DetectPhilipsHueBridge(const xml::Document& lights, const std::int64_t& UDPSock1Mode,
                            std::function<void()> done) {
  // Captures the caller's variable by reference, so the value seen is the one at the time of the
  // answer; this is why it has to outlive the request.
  Detect(
      lights, [&UDPSock1Mode] { return static_cast<int>(UDPSock1Mode); }, std::move(done));
}

void CheckPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode, const std::string& ip,
                           const std::string& id, std::function<void()> done) {
  const std::vector<xml::Node> units = UnitsOfBridge(lights, id);
  // A known bridge gets its new address in every mode, on each unit that shares the id. The mode
  // matters only when no unit matched.
  for (const xml::Node& unit : units) unit.SetAttribute("ip", ip);
  if (!units.empty() || UDPSock1Mode != kFirstRunScan) return Finish(done);
  AddPhilipsHueBridge(lights, ip, id, [done = std::move(done)](bool) { Finish(done); });
}

void AddPhilipsHueBridge(const xml::Document& lights, const std::string& ip, const std::string& id,
                         std::function<void(bool)> done) {
  // A bad address is refused before a URL is built from it, and `done` then runs inside this call.
  if (!IsIPv4Address(ip)) return Registered(done, false);
  Get("http://" + ip + "/api/", kProbeTimeLimit, false,
      [lights, ip, id, done = std::move(done)](const std::string& answer) {
        bool added = false;
        try {
          // Another detection may have registered it while the probe waited.
          if (!answer.empty() && UnitsOfBridge(lights, id).empty()) {
            AppendBridgeUnit(lights, ip, id);
            added = true;
          }
        } catch (...) {
          // No registry to add to: nothing is registered.
        }
        // Stands outside the try block, so an exception from `done` is not mistaken for a failed
        // registration.
        Registered(done, added);
      });
}

}  // namespace LumivantaModule
