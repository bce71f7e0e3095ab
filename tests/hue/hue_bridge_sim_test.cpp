// The simulated bridge answers as the hue code and the pairing expect of a real one.
#include "support/hue_bridge_sim.h"

#include <gtest/gtest.h>

#include "hue/hue_json.h"
#include "platform/http_client.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using LumivantaModule::HueJSON;
using LumivantaModule::ReadHueJSON;

// Waits for the answer, at most three seconds, so a bridge that stays silent fails the test
// instead of hanging it.
platform::HttpResponse Call(const std::string& method, const std::string& url,
                            const std::string& body = "") {
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = body;
  request.time_limit = 3s;
  return platform::HttpFetch(request);
}

TEST(SimulatedHueBridge, PairsOnlyWithTheLinkButtonAndListsLampsInKeyOrder) {
  SimulatedHueBridge bridge("10.77.0.2", "b1",
                            {{"4", "Sofa", "u4"}, {"1", "Hall", "u1"}, {"3", "", "u3"}});
  const std::string api = "http://10.77.0.2/api/";

  // Refusals come as an array whose first element holds the error, hence the [0] before each
  // lookup.
  EXPECT_EQ(ReadHueJSON(Call("GET", api).body)[0]["error"]["type"], 4);
  EXPECT_EQ(ReadHueJSON(Call("GET", api + "no_user").body)[0]["error"]["description"],
            "unauthorized user");
  const std::string pairing = R"({"devicetype":"Lumivanta"})";
  EXPECT_EQ(ReadHueJSON(Call("POST", api, pairing).body)[0]["error"]["description"],
            "link button not pressed");

  bridge.SetLinkButton(true);
  const HueJSON issued = ReadHueJSON(Call("POST", api, pairing).body);
  const std::string user = issued[0]["success"]["username"];
  // The name issued here becomes part of the later paths. If it were empty they would read
  // "/api//lights", so the test stops at once.
  ASSERT_FALSE(user.empty());

  const HueJSON lights = ReadHueJSON(Call("GET", api + user + "/lights").body);
  // The lamps are expected in the order the bridge was given them, 4, 1, 3. This also needs
  // HueJSON to keep the order of the text; a type that sorts its keys would give 1, 3, 4.
  std::vector<std::string> keys;
  for (const auto& [key, lamp] : lights.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"4", "1", "3"}));
  EXPECT_EQ(lights["1"]["name"], "Hall");
  EXPECT_EQ(lights["4"]["uniqueid"], "u4");

  EXPECT_TRUE(
      ReadHueJSON(Call("PUT", api + user + "/lights/1/state", R"({"on": true, "bri": 9})").body)[0]
          .contains("success"));
  EXPECT_EQ(bridge.LampState("1")["bri"], 9);
  // Lamp 2 is not among the three the bridge was given.
  EXPECT_EQ(ReadHueJSON(Call("PUT", api + user + "/lights/2/state", "{}").body)[0]["error"]["type"],
            3);
  // Refused calls are recorded too: three before the button is pressed, then the pairing, the
  // listing and two PUTs make seven. Index 2 is the first pairing attempt.
  EXPECT_EQ(bridge.Requests().size(), 7u);
  EXPECT_EQ(bridge.Requests()[2].body, pairing);
}

TEST(SimulatedHueBridge, ErrorAndSlowAnswers) {
  SimulatedHueBridge bridge("10.77.0.3", "b2", {{"1", "Hall", "u1"}});
  bridge.SetErrorAnswers(true);
  const auto failed = Call("GET", "http://10.77.0.3/api/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(ReadHueJSON(failed.body)[0]["error"]["type"], 901);

  bridge.SetErrorAnswers(false);
  bridge.SetAnswerDelay(400ms);
  // The clock starts before the call, so the time measured includes the whole delay. Only a lower
  // bound is checked, as a busy machine may take longer; 400 ms stays well under the limit in
  // Call.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Call("GET", "http://10.77.0.3/api/").ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

}  // namespace
}  // namespace testsupport
