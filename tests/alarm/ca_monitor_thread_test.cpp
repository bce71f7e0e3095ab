#include "alarm/ca_monitor_thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/lan.h"
#include "support/simulated_camera.h"
#include "support/smtp_server.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using testsupport::SimulatedCamera;
using testsupport::SmtpTestServer;

SimulatedCamera::Config CameraAt(std::size_t lan_index) {
  SimulatedCamera::Config config;
  config.ip = testsupport::LanIps()[lan_index];
  config.auth = SimulatedCamera::Auth::kDigest;  // the probe carries no credentials
  config.user = "admin";
  config.password = "secret";
  return config;
}

// Cameras on the LAN and a mail server; the monitor over a store listing `cameras`.
class CaMonitorThreadTest : public ::testing::Test {
 protected:
  CaMonitorThreadTest() {
    state_.Loop = &loop_;
    loop_.Start();
  }

  void SetStore(const std::string& cameras) {
    state_.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm><cams>" + cameras + "</cams><emails smtp=\"127.0.0.1\" port=\"" +
        std::to_string(smtp_.Port()) +
        "\" from=\"daemon@home.test\" ssl=\"0\"><email adr=\"x@home.test\" mode=\"1\"/>"
        "</emails></LumivantaAlarm>");
  }

  static std::string Camera(const std::string& name, std::size_t lan_index,
                            const std::string& scheme = "http") {
    const std::string ip = testsupport::LanIps()[lan_index];
    return "<cam name=\"" + name + "\" ip=\"" + ip + "\" imgURL=\"" + scheme + "://" + ip +
           "/snapshot.jpg\"/>";
  }

  // One check; waits until it has ended and returns the bodies of the mails it sent.
  std::vector<std::string> Check() {
    CaMonitorThread thread(state_, properties_, services_);
    EXPECT_EQ(thread.probe_time_limit, 4s);
    {
      platform::ModuleLock lock;
      EXPECT_TRUE(thread.Run());
      EXPECT_FALSE(thread.Run()) << "one check at a time";
    }
    for (int i = 0; i < 3000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(thread.IsRunning());
    std::this_thread::sleep_for(50ms);
    std::vector<std::string> bodies;
    const auto mails = smtp_.Messages();
    for (std::size_t i = seen_; i < mails.size(); ++i) {
      EXPECT_EQ(mails[i].Header("Subject"), "Lumivanta Sabotage Notification!");
      EXPECT_EQ(mails[i].Header("X-Mailer"), "Lumivanta Daemon 2.2.2");
      EXPECT_EQ(mails[i].rcpt_tos, std::vector<std::string>{"guard@home.test"});
      bodies.push_back(mails[i].text);
    }
    seen_ = mails.size();
    return bodies;
  }

  SimulatedCamera first_{CameraAt(0)};
  SimulatedCamera second_{CameraAt(1)};
  SmtpTestServer smtp_{SmtpTestServer::Mode::kPlain};
  platform::EventLoop loop_{1};  // the probes' answers are handled here
  State state_;
  AlarmProperties properties_;
  AlarmServices services_ = [] {
    AlarmServices services;
    services.GetPrefsValue = [](std::string_view key) {
      return key == "sabotageemail" ? std::string("guard@home.test") : std::string();
    };
    return services;
  }();
  std::size_t seen_ = 0;
};

TEST_F(CaMonitorThreadTest, OneCameraOffLineAndBackGivesExactlyTwoMails) {
  // The third camera's address is never probed: nothing answers there, yet it never counts.
  SetStore(Camera("Gate", 0) + Camera("Garden", 1) + "<cam name=\"Short\" ip=\"" +
           testsupport::LanIps()[5] + "\" imgURL=\"http://x/1\"/>");
  EXPECT_TRUE(Check().empty());
  EXPECT_EQ(properties_.LastSabotagedCount, -1);

  second_.GoOffline();
  EXPECT_EQ(Check(), std::vector<std::string>{"IP-cameras are offline: Garden (" +
                                              testsupport::LanIps()[1] + ")"});
  EXPECT_EQ(properties_.LastSabotagedCount, 0);
  EXPECT_TRUE(Check().empty());

  second_.GoOnline();
  EXPECT_EQ(Check(), std::vector<std::string>{"All Lumivanta IP-cameras are back online :-)"});
  EXPECT_TRUE(Check().empty());
  EXPECT_EQ(smtp_.Messages().size(), 2u);
  EXPECT_EQ(properties_.LastSabotagedCount, -1);

  // A probe that reached the camera asked only for the probe path, without credentials.
  const auto requests = first_.Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/gimmiea4O4");
    EXPECT_EQ(request.authorization, "");
  }
}

TEST_F(CaMonitorThreadTest, ListsOffLineCamerasInStoreOrderAndCountsOnlyTheNumber) {
  SetStore(Camera("Porch", 1) + Camera("Garage", 0) + Camera("Attic", 2, "HTTPS"));
  // Attic's camera is up, but only over plain HTTP: the probe goes over TLS and fails.
  SimulatedCamera attic(CameraAt(2));
  first_.GoOffline();
  second_.GoOffline();
  const std::string porch = "Porch (" + testsupport::LanIps()[1] + ")";
  const std::string garage = "Garage (" + testsupport::LanIps()[0] + ")";
  const std::string attic_entry = "Attic (" + testsupport::LanIps()[2] + ")";
  EXPECT_EQ(Check(), std::vector<std::string>{"IP-cameras are offline: " + porch + ", " + garage +
                                              ", " + attic_entry});
  // Porch comes back while Shed, added meanwhile, cannot be reached: the number stays, nothing
  // is sent.
  second_.GoOnline();
  SetStore(Camera("Porch", 1) + Camera("Garage", 0) + Camera("Attic", 2, "HTTPS") +
           Camera("Shed", 3));
  EXPECT_TRUE(Check().empty());
  EXPECT_EQ(properties_.LastSabotagedCount, 2);
}

TEST_F(CaMonitorThreadTest, AChangeThatCannotBeMailedCountsAsReported) {
  SetStore(Camera("Gate", 0));
  state_.AlarmXML.SelectFirst("//emails").SetAttribute("smtp", "");
  first_.GoOffline();
  EXPECT_TRUE(Check().empty());
  EXPECT_EQ(properties_.LastSabotagedCount, 0);
  state_.AlarmXML.SelectFirst("//emails").SetAttribute("smtp", "127.0.0.1");
  EXPECT_TRUE(Check().empty());
}

}  // namespace
}  // namespace LumivantaModule
