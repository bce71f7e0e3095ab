/*
 * Sends requests to a hue bridge and turns its lamp list into elements of the lights store.
 * GetFromBridge and AskBridgeForUser build a request from the unit's attributes and pass it to
 * Ask, or go to NoAnswer when an attribute fails its check. Either way the callback gets a string,
 * where "" stands for no usable answer. ReadBridgeLamps and AppendHueLamp then serve as separate
 * steps: the first checks the whole list, the second writes one lamp.
 */
#include "hue/bridge_rest.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "core/xml_helper.h"
#include "hue/bridge_values.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"

namespace LumivantaModule {
namespace {

// What a lamp appended from a bridge's list starts with, in this order.
constexpr std::pair<const char*, const char*> kNewLampValues[] = {
    {"state", "1"}, {"value", "128"}, {"hue", "32768"}, {"sat", "128"}, {"dimspeed", "4"}};

// The bridge's base address "http://<ip>/api/", or "" when its `ip` is not an IPv4 address.
std::string ApiUrl(const xml::Node& unit) {
  const std::string ip = unit.Attribute("ip");
  return IsIPv4Address(ip) ? "http://" + ip + "/api/" : "";
}

// Sets the limit itself, so callers fill in only what differs between requests. A failed request
// gives "" whatever body came with it. StripJSON takes off an outer array, so `[{"a":1}]` arrives
// as `{"a":1}`, and an empty list `[]` arrives as "" too, just like no answer.
void Ask(platform::EventLoop& loop, platform::HttpRequest request, std::chrono::seconds limit,
         BridgeAnswer done) {
  request.time_limit = limit;
  request.verify_certificates = false;
  platform::HttpFetchAsync(loop, std::move(request),
                           [done = std::move(done)](const platform::HttpResponse& answer) {
                             done(answer.ok ? StripJSON(answer.body) : "");
                           });
}

// No request to make: the answer of a bridge that did not answer, on the loop like any other.
void NoAnswer(platform::EventLoop& loop, BridgeAnswer done) {
  // Posting instead of calling `done` here keeps it from running inside the caller, which may not
  // be ready for the answer yet.
  loop.Post([done = std::move(done)] { done(""); });
}

}  // namespace

void GetFromBridge(platform::EventLoop& loop, const xml::Node& unit, const std::string& path,
                   std::chrono::seconds limit, BridgeAnswer done) {
  const std::string api = ApiUrl(unit);
  const std::string usr = unit.Attribute("usr");
  if (api.empty() || !IsHueUserName(usr)) return NoAnswer(loop, std::move(done));
  platform::HttpRequest request;
  // `api` ends in a slash but nothing separates `usr` from `path`, so `path` has to bring its own:
  // user "abc" and path "/lights" end in "/api/abc/lights".
  request.url = api + usr + path;
  Ask(loop, std::move(request), limit, std::move(done));
}

void AskBridgeForUser(platform::EventLoop& loop, const xml::Node& unit, std::chrono::seconds limit,
                      BridgeAnswer done) {
  const std::string api = ApiUrl(unit);
  if (api.empty()) return NoAnswer(loop, std::move(done));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = api;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = R"({"devicetype":"Lumivanta"})";
  Ask(loop, std::move(request), limit, std::move(done));
}

std::vector<BridgeLamp> ReadBridgeLamps(const HueJSON& answer) {
  if (!answer.is_object()) throw std::runtime_error("the lamp list is not an object");
  std::vector<BridgeLamp> lamps;
  for (const auto& [key, lamp] : answer.items()) {
    if (!lamp.is_object()) throw std::runtime_error("a lamp is not an object");
    if (!IsHueKey(key)) throw std::runtime_error("a lamp key is not letters and digits");
    const auto uniqueid = lamp.find("uniqueid");
    // GetJSONname also searches nested values, so a lamp without a `name` of its own gets the
    // first non-empty one found deeper. `uniqueid` is read from the lamp's own level alone, and
    // one that is not a string counts as none.
    lamps.push_back(
        {key, GetJSONname("name", &lamp),
         uniqueid != lamp.end() && uniqueid->is_string() ? uniqueid->get<std::string>() : ""});
  }
  return lamps;
}

xml::Node AppendHueLamp(const xml::Node& unit, std::size_t number, const BridgeLamp& lamp,
                        LampIdPlace place) {
  const xml::Node element = XMLHelper::AddChildNodeToNode(unit, "ch" + std::to_string(number));
  if (!element) throw std::runtime_error("the lamp element could not be made");
  // `place` decides which of the two lampid writes runs, before or after the starting values; the
  // set of attributes is the same.
  if (place == LampIdPlace::First) element.SetAttribute("lampid", lamp.key);
  for (const auto& [name, value] : kNewLampValues) element.SetAttribute(name, value);
  if (place == LampIdPlace::Last) element.SetAttribute("lampid", lamp.key);
  if (!XMLHelper::AddTextNodeToNode(element, lamp.name.empty() ? kUntitledHueLamp : lamp.name)) {
    throw std::runtime_error("the lamp name could not be made");
  }
  return element;
}

std::string HueLampLine(std::size_t number, const std::string& name) {
  return std::to_string(number) + ") " + name + "\n";
}

}  // namespace LumivantaModule
