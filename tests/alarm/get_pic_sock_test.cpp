/*
 * Checks the HTTP client that fetches camera pictures and sends registrations, against simulated
 * cameras on LAN addresses. A test creates a client with the shared loop and counter, fills in its
 * fields and then calls Send; the answer comes in on the loop. It is reported in one of two ways:
 * without a file it fills StatusCode and Data and sets Done, with a file it is written there and
 * raises the counter.
 */
#include "alarm/get_pic_sock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "alarm/lan_cameras.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "support/lan.h"
#include "support/simulated_camera.h"
#include "support/temp_folder.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;
using alarmtest::CameraAt;
using testsupport::SimulatedCamera;

class GetPicSock1Test : public ::testing::Test {
 protected:
  void SetUp() override { loop_.Start(); }
  // Stopped before the members go: counter_ and folder_ are declared after loop_ and so destroyed
  // before it, and a late answer would still use them.
  void TearDown() override { loop_.Stop(); }

  std::shared_ptr<GetPicSock1> Client(const std::string& user, const std::string& password) {
    auto client = GetPicSock1::Create(loop_, counter_);
    client->un = user;
    client->pw = password;
    client->verify_certificates = false;
    return client;
  }

  // Waits under the module lock, as the callers do, until the answer is in memory.
  bool WaitDone(const std::shared_ptr<GetPicSock1>& client, std::chrono::milliseconds limit) {
    platform::ModuleLock lock;
    return platform::WaitUntil([&] { return client->Done; }, limit);
  }

  platform::EventLoop loop_{2};
  std::int64_t counter_ = 0;
  testsupport::TempFolder folder_;
};

TEST_F(GetPicSock1Test, SnapshotBehindEachKindOfAuthentication) {
  for (auto auth : {SimulatedCamera::Auth::kNone, SimulatedCamera::Auth::kBasic,
                    SimulatedCamera::Auth::kDigest}) {
    SCOPED_TRACE(static_cast<int>(auth));
    // Basic and Digest both join name and password with a colon, so the colon inside this password
    // must not cut it short.
    SimulatedCamera camera(CameraAt(0, auth, "admin", "pa:ss \"w\"", static_cast<int>(auth)));
    auto client = Client("admin", "pa:ss \"w\"");
    client->Send("GET", camera.SnapshotUrl());
    ASSERT_TRUE(WaitDone(client, 10s));
    platform::ModuleLock lock;
    EXPECT_EQ(client->StatusCode, 200);
    EXPECT_TRUE(client->Data == camera.Jpeg());
    // An answer kept in memory is not counted.
    EXPECT_EQ(counter_, 0);
  }
}

TEST_F(GetPicSock1Test, ErrorStatusesAreAnswers) {
  SimulatedCamera camera(CameraAt(0, SimulatedCamera::Auth::kDigest, "admin", "right"));
  struct Case {
    std::string password;
    std::string path;
    std::int64_t status;
    std::string body_part;
  };
  // A wrong password and a wrong path both end in Done with the status and body of the error
  // answer, so Done alone does not mean success.
  for (const Case& c : {Case{"wrong", "/snapshot.jpg", 401, "401 Unauthorized"},
                        Case{"right", "/wrong.jpg", 404, "404 Not Found"}}) {
    auto client = Client("admin", c.password);
    client->Send("GET", "http://" + testsupport::LanIps()[0] + c.path);
    ASSERT_TRUE(WaitDone(client, 10s));
    platform::ModuleLock lock;
    EXPECT_EQ(client->StatusCode, c.status);
    EXPECT_NE(client->Data.find(c.body_part), std::string::npos) << client->Data;
  }
}

TEST_F(GetPicSock1Test, AnswersIntoFilesAreCounted) {
  SimulatedCamera first(CameraAt(0, SimulatedCamera::Auth::kBasic, "a", "b", 1));
  SimulatedCamera second(CameraAt(1, SimulatedCamera::Auth::kDigest, "c", "d", 2));
  auto one = Client("a", "b");
  auto two = Client("c", "d");
  {
    platform::ModuleLock lock;
    one->Send("GET", first.SnapshotUrl(), folder_ / "1.jpg");
    two->Send("GET", second.SnapshotUrl(), folder_ / "2.jpg");
    ASSERT_TRUE(platform::WaitUntil([&] { return counter_ == 2; }, 10s));
    // The counter is the sign of an answer into a file: Done and StatusCode keep their first
    // values.
    EXPECT_FALSE(one->Done);
    EXPECT_EQ(one->StatusCode, 0);
  }
  // Read as soon as the count is 2, so a picture has to be on disk before it is counted.
  EXPECT_TRUE(platform::ReadFile(folder_ / "1.jpg") == first.Jpeg());
  EXPECT_TRUE(platform::ReadFile(folder_ / "2.jpg") == second.Jpeg());
}

TEST_F(GetPicSock1Test, FailuresChangeNothing) {
  SimulatedCamera camera(CameraAt(0, SimulatedCamera::Auth::kNone));
  auto too_big = Client("", "");
  too_big->max_answer_size = 100;
  too_big->Send("GET", camera.SnapshotUrl(), folder_ / "big.jpg");
  camera.GoOffline();
  auto unreachable = Client("", "");
  unreachable->Send("GET", camera.SnapshotUrl());
  auto unreachable_file = Client("", "");
  unreachable_file->Send("GET", camera.SnapshotUrl(), folder_ / "gone.jpg");
  // Runs out in full, as a failed request does not set Done, and gives the other two clients time
  // to fail as well.
  EXPECT_FALSE(WaitDone(unreachable, 1s));
  platform::ModuleLock lock;
  // A failure is not counted, so a wait for the counter needs a time limit.
  EXPECT_EQ(counter_, 0);
  EXPECT_EQ(unreachable->StatusCode, 0);
  EXPECT_TRUE(unreachable->Data.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "big.jpg"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.jpg"));
}

TEST_F(GetPicSock1Test, RegistrationSendsItsBodyWithTheCredentials) {
  SimulatedCamera camera(CameraAt(0, SimulatedCamera::Auth::kDigest, "admin", "secret"));
  auto client = GetPicSock1::Create(loop_, counter_);
  client->un = "admin";
  client->pw = "secret";
  client->body = "<HttpHostNotification/>";
  client->content_type = "application/xml; charset='UTF-8'";
  client->Send("PUT", "http://" + testsupport::LanIps()[0] + "/ISAPI/Event/notification");
  ASSERT_TRUE(WaitDone(client, 10s));
  platform::ModuleLock lock;
  EXPECT_EQ(client->StatusCode, 200);
  const auto requests = camera.Requests();
  // Digest usually takes a first request that is refused with a challenge and a second one with
  // the credentials, so the last is checked.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "PUT");
  EXPECT_EQ(requests.back().body, "<HttpHostNotification/>");
}

}  // namespace
}  // namespace LumivantaModule
