/*
 * Simulates the HTTP side of a hue bridge and of its discovery service. Each class owns a LAN
 * server whose handler runs on the server's threads, while the test changes the answers from its
 * own; a mutex in each class guards what both touch. The simulated bridge routes a request by path
 * and method, checks the user and then reads or merges lamp states, so a PUT shows up in later
 * reads. The scripted bridge and the discovery stub hold no such model and return the text they
 * were given.
 */
#include "support/hue_bridge_sim.h"

#include <regex>

#include "support/http_test_server.h"

namespace testsupport {
namespace {

using Json = nlohmann::ordered_json;

// Builds the one-element list in which errors are sent: type 3 gives [{"error": {"type": 3,
// "address": ..., "description": ...}}].
Json Error(int type, const std::string& address, const std::string& description) {
  return Json::array(
      {{{"error", {{"type", type}, {"address", address}, {"description", description}}}}});
}

// Errors also go out with status 200 unless the caller passes another one, so a client has to read
// the body to tell them from success.
void Send(httplib::Response& response, const Json& body, int status = 200) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

// The address is copied into ip_, not moved, because server_ needs it again. The server starts
// listening while server_ is being constructed, so the members its handler uses must be declared
// before it.
SimulatedHueBridge::SimulatedHueBridge(std::string ip, std::string bridge_id,
                                       std::vector<SimulatedHueLamp> lamps)
    : ip_(ip),
      id_(std::move(bridge_id)),
      lamps_(std::move(lamps)),
      server_(ip, 80, [this](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response);
      }) {}

void SimulatedHueBridge::AddUser(const std::string& user) {
  std::lock_guard<std::mutex> guard(mutex_);
  users_.insert(user);
}

void SimulatedHueBridge::SetLinkButton(bool pressed) {
  std::lock_guard<std::mutex> guard(mutex_);
  link_button_ = pressed;
}

void SimulatedHueBridge::SetErrorAnswers(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  error_answers_ = on;
}

// Returns a copy made under the lock; an empty object means that no valid PUT has reached this
// key.
nlohmann::ordered_json SimulatedHueBridge::LampState(const std::string& key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto state = states_.find(key);
  return state == states_.end() ? Json::object() : state->second;
}

// The caller must hold mutex_, which cannot be locked twice by one thread. The ordered JSON type
// keeps the lamps in the order of lamps_, and a lamp without a PUT gets an empty state.
SimulatedHueBridge::Json SimulatedHueBridge::LightsLocked() const {
  Json lights = Json::object();
  for (const auto& lamp : lamps_) {
    const auto state = states_.find(lamp.key);
    lights[lamp.key] = {{"state", state == states_.end() ? Json::object() : state->second},
                        {"type", "Extended color light"},
                        {"name", lamp.name},
                        {"uniqueid", lamp.uniqueid}};
  }
  return lights;
}

// Merges the body into the lamp's stored state, with mutex_ held by the caller. For lamp "1",
// {"on": true, "bri": 10} yields two success entries, for /lights/1/state/on and
// /lights/1/state/bri; stored fields the body does not name keep their values.
SimulatedHueBridge::Json SimulatedHueBridge::PutStateLocked(const std::string& key,
                                                            const std::string& body) {
  const std::string address = "/lights/" + key + "/state";
  bool known = false;
  for (const auto& lamp : lamps_) known |= lamp.key == key;
  // Refused before states_[key] below, which would otherwise create a state for a lamp that does
  // not exist.
  if (!known) return Error(3, address, "resource, " + address + ", not available");
  // With false as the last argument, malformed text gives a discarded value instead of an
  // exception, and the object check rejects it.
  const Json changes = Json::parse(body, nullptr, false);
  if (!changes.is_object()) return Error(2, address, "body contains invalid json");
  Json answer = Json::array();
  Json& state = states_[key];
  for (const auto& [name, value] : changes.items()) {
    state[name] = value;
    answer.push_back({{"success", {{address + "/" + name, value}}}});
  }
  return answer;
}

// Holds mutex_ for the whole request, so the user check and the answer see one consistent state;
// this is why the helpers it calls do not lock.
void SimulatedHueBridge::Answer(const httplib::Request& request, httplib::Response& response) {
  // regex_match must cover the whole path and a segment cannot contain a slash, so at most one of
  // the three patterns fits a path.
  static const std::regex user_path(R"(/api/([^/]+)/?)");
  static const std::regex lights_path(R"(/api/([^/]+)/lights/?)");
  static const std::regex state_path(R"(/api/([^/]+)/lights/([^/]+)/state/?)");
  std::smatch match;
  std::lock_guard<std::mutex> guard(mutex_);
  // Comes before routing, so pairing and unknown paths fail in this mode as well.
  if (error_answers_) return Send(response, Error(901, "/", "Internal error, 500"), 500);

  const std::string& path = request.path;
  const std::string& method = request.method;
  if (path == "/api" || path == "/api/") {
    if (method != "POST") {
      return Send(response, Error(4, "/", "method, " + method + ", not available for resource, /"));
    }
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("devicetype") || !body["devicetype"].is_string()) {
      return Send(response, Error(2, "/", "body contains invalid json"));
    }
    if (!link_button_) return Send(response, Error(101, "", "link button not pressed"));
    // The counter keeps issued names apart: a bridge with id "AB" gives "lvsimABu1", then
    // "lvsimABu2".
    const std::string user = "lvsim" + id_ + "u" + std::to_string(++issued_);
    users_.insert(user);
    return Send(response, Json::array({{{"success", {{"username", user}}}}}));
  }
  const auto authorised = [&](const std::string& user) { return users_.count(user) > 0; };
  if (std::regex_match(path, match, user_path) && method == "GET") {
    if (!authorised(match[1])) return Send(response, Error(1, "/", "unauthorized user"));
    return Send(response,
                {{"lights", LightsLocked()},
                 {"config", {{"name", "Hue Bridge"}, {"bridgeid", id_}, {"ipaddress", ip_}}}});
  }
  if (std::regex_match(path, match, lights_path) && method == "GET") {
    if (!authorised(match[1])) return Send(response, Error(1, "/lights", "unauthorized user"));
    return Send(response, LightsLocked());
  }
  if (std::regex_match(path, match, state_path) && method == "PUT") {
    const std::string address = "/lights/" + match[2].str() + "/state";
    if (!authorised(match[1])) return Send(response, Error(1, address, "unauthorized user"));
    return Send(response, PutStateLocked(match[2], request.body));
  }
  // A known path with an unsupported method ends up here too, such as a GET on a lamp's state.
  Send(response, Error(3, path, "resource, " + path + ", not available"), 404);
}

ScriptedHueBridge::ScriptedHueBridge(std::string ip)
    : ip_(ip),
      server_(std::move(ip), 80,
              [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard<std::mutex> guard(mutex_);
                const std::string key = request.method + " " + request.path;
                // Checked first, so an endless answer wins over a text set for the same request.
                if (endless_.count(key)) {
                  AnswerEndlessly(response);
                  return;
                }
                const auto answer = answers_.find(key);
                if (answer == answers_.end()) {
                  response.status = 404;
                  return;
                }
                response.set_content(answer->second, "application/json");
              }) {}

void ScriptedHueBridge::SetAnswer(const std::string& request, std::string body) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_[request] = std::move(body);
}

void ScriptedHueBridge::SetEndlessAnswer(const std::string& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  endless_.insert(request);
}

// The certificate decides both protocol and port: 443 with one, 80 without. Until SetAnswer is
// called, the stub answers with an empty list.
HueDiscoveryStub::HueDiscoveryStub(std::string ip, const TestCertificate* certificate)
    : server_(
          std::move(ip), certificate ? 443 : 80,
          [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path != "/api/nupnp") {
              response.status = 404;
              return;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            response.set_content(answer_, "application/json");
          },
          certificate) {}

void HueDiscoveryStub::SetAnswer(std::string body) {
  std::lock_guard<std::mutex> guard(mutex_);
  answer_ = std::move(body);
}

}  // namespace testsupport
