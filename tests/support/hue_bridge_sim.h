// A simulated hue bridge and a stub of the hue discovery service, both on the test LAN.
//
// The bridge answers REST under /api/ on port 80 as a real one does, as far as the daemon uses
// it: GET /api/ (an error object, as for any resource it does not offer), GET /api/<user>
// (its whole state, or "unauthorized user"), POST /api/ with {"devicetype": ...} (a new user
// while the link button is pressed, else "link button not pressed"), GET /api/<user>/lights
// (its lamps under their keys, in the order given) and PUT /api/<user>/lights/<key>/state.
// Every request is recorded with its body.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/lan_http_server.h"

namespace testsupport {

struct SimulatedHueLamp {
  std::string key;  // the bridge's key for the lamp: "1", "3", ...
  std::string name;
  std::string uniqueid;
};

class SimulatedHueBridge {
 public:
  // Listens on ip:80 on the LAN side; the lamps are listed in the order given.
  SimulatedHueBridge(std::string ip, std::string bridge_id, std::vector<SimulatedHueLamp> lamps);

  const std::string& Ip() const { return ip_; }
  const std::string& Id() const { return id_; }

  // A user name the bridge accepts, as if issued earlier.
  void AddUser(const std::string& user);
  // While pressed, a pairing request gets a new user name.
  void SetLinkButton(bool pressed);
  // Every request is answered with status 500 and an error object.
  void SetErrorAnswers(bool on);
  void SetAnswerDelay(std::chrono::milliseconds delay) { server_.SetAnswerDelay(delay); }

  std::vector<RecordedHttpRequest> Requests() const { return server_.Requests(); }
  bool WaitForRequests(
      const std::function<bool(const std::vector<RecordedHttpRequest>&)>& condition,
      std::chrono::milliseconds limit) const {
    return server_.WaitForRequests(condition, limit);
  }
  // The lamp's state after the PUTs so far ("on", "bri", "hue", "sat", ...).
  nlohmann::ordered_json LampState(const std::string& key) const;

 private:
  using Json = nlohmann::ordered_json;
  void Answer(const httplib::Request& request, httplib::Response& response);
  Json LightsLocked() const;
  Json PutStateLocked(const std::string& key, const std::string& body);

  std::string ip_;
  std::string id_;
  std::vector<SimulatedHueLamp> lamps_;
  mutable std::mutex mutex_;
  std::set<std::string> users_;
  std::map<std::string, Json> states_;
  bool link_button_ = false;
  bool error_answers_ = false;
  int issued_ = 0;
  LanHttpServer server_;  // last: stops before the state it answers from goes away
};

// A bridge that answers each "<method> <path>" with the text set for it (status 200), and any
// other request with 404 and no body: for answers no real bridge gives (HTML, "[]", malformed
// lamp lists, answers that never end).
class ScriptedHueBridge {
 public:
  explicit ScriptedHueBridge(std::string ip);

  const std::string& Ip() const { return ip_; }
  // SetAnswer("GET /api/user1/lights", R"({"1": {...}})")
  void SetAnswer(const std::string& request, std::string body);
  // The request is answered with "[[[..." in chunks, with no length and no end, until the client
  // goes away.
  void SetEndlessAnswer(const std::string& request);
  std::vector<RecordedHttpRequest> Requests() const { return server_.Requests(); }

 private:
  std::string ip_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::set<std::string> endless_;
  LanHttpServer server_;
};

// GET /api/nupnp answers the text set (status 200); any other path gets 404.
class HueDiscoveryStub {
 public:
  // Plain HTTP on ip:80, or HTTPS on ip:443 with `certificate`.
  explicit HueDiscoveryStub(std::string ip, const TestCertificate* certificate = nullptr);

  // What LUMIVANTA_HUE_DISCOVERY_URL must hold to reach the stub.
  std::string BaseUrl() const { return server_.BaseUrl(); }
  void SetAnswer(std::string body);
  void SetAnswerDelay(std::chrono::milliseconds delay) { server_.SetAnswerDelay(delay); }
  std::vector<RecordedHttpRequest> Requests() const { return server_.Requests(); }

 private:
  mutable std::mutex mutex_;
  std::string answer_ = "[]";
  LanHttpServer server_;
};

}  // namespace testsupport
