#include "hue/hue_discovery.h"

#include <chrono>
#include <functional>
#include <stdexcept>

#include "core/xml_helper.h"
#include "hue/bridge_values.h"
#include "hue/hue_json.h"
#include "platform/http_client.h"
#include "platform/settings.h"

namespace LumivantaModule {
namespace {

constexpr std::chrono::seconds kDiscoveryTimeLimit{5};
constexpr std::chrono::seconds kProbeTimeLimit{5};

// The body of a GET, or "" when no answer came in time or the request failed.
std::string Get(const std::string& url, std::chrono::seconds limit, bool verify_certificates) {
  platform::HttpRequest request;
  request.url = url;
  request.time_limit = limit;
  request.verify_certificates = verify_certificates;
  return platform::HttpFetchUnlocked(request).body;
}

std::vector<xml::Node> UnitsOfBridge(const xml::Document& lights, const std::string& id) {
  return lights.Elements("//unit", "id", id);
}

void Detect(const xml::Document& lights, const std::function<int()>& UDPSock1Mode) {
  try {
    const std::string service = platform::HueDiscoveryUrl();
    if (service.empty()) return;
    const std::string answer = Get(service + "/api/nupnp", kDiscoveryTimeLimit, true);
    if (answer.empty() || answer == "[]") return;
    const HueJSON bridge = ReadHueJSON(StripJSON(answer));
    if (!bridge.is_object() || !bridge.contains("internalipaddress") || !bridge.contains("id")) {
      return;
    }
    const std::string ip = GetJSONname("internalipaddress", &bridge);
    const std::string id = GetJSONname("id", &bridge);
    if (!IsIPv4Address(ip) || !IsHueKey(id)) return;
    CheckPhilipsHueBridge(lights, UDPSock1Mode(), ip, id);
  } catch (...) {
    // A failed detection changes nothing and is tried again at the next one.
  }
}

}  // namespace

void DetectPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode) {
  Detect(lights, [UDPSock1Mode] { return UDPSock1Mode; });
}

void DetectPhilipsHueBridge(const xml::Document& lights, const std::int64_t& UDPSock1Mode) {
  Detect(lights, [&UDPSock1Mode] { return static_cast<int>(UDPSock1Mode); });
}

void CheckPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode, const std::string& ip,
                           const std::string& id) {
  const std::vector<xml::Node> units = UnitsOfBridge(lights, id);
  for (const xml::Node& unit : units) unit.SetAttribute("ip", ip);
  if (units.empty() && UDPSock1Mode == kFirstRunScan) AddPhilipsHueBridge(lights, ip, id);
}

bool AddPhilipsHueBridge(const xml::Document& lights, const std::string& ip,
                         const std::string& id) {
  if (!IsIPv4Address(ip)) return false;
  if (Get("http://" + ip + "/api/", kProbeTimeLimit, false).empty()) return false;
  // Another detection may have registered it while the probe waited.
  if (!UnitsOfBridge(lights, id).empty()) return false;

  const xml::Node myunits = XMLHelper::FindNodeNameInXMLDocument(lights, "myunits");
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
  unit.SetAttribute("usr", "no_user");
  unit.SetAttribute("name", "hue bridge");
  return true;
}

}  // namespace LumivantaModule
