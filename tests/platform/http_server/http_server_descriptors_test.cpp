// The server's open files: answers of one file share its descriptor, and a process out of
// descriptors still takes a newcomer in, room made for it by the share rule.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/process.h"
#include "platform/server_options.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Eventually;
using testsupport::OpenDescriptors;

constexpr int kPort = 18080;

class HttpServerDescriptorsTest : public ::testing::Test {
 protected:
  // Serves on `loop` when one is given, else on a loop of its own.
  void Start(const HttpServerLimits& limits = {}, EventLoop* loop = nullptr) {
    const ServerOptions options{kPort, kPort + 1, ""};
    HttpHandler handler = [this](const HttpServerRequest& request, HttpServerResponse& response) {
      ++asked_;
      if (request.path == "file") {
        response.SendFile(file_);
      } else if (request.path == "hold") {
        response.Hold(std::chrono::steady_clock::now() + 10min);
      } else {
        response.SetBody("ok");
      }
    };
    server_ = loop ? std::make_unique<HttpServer>(*loop, options, std::move(handler), "127.0.0.1")
                   : std::make_unique<HttpServer>(options, std::move(handler), "127.0.0.1");
    server_->SetLimits(limits);
    ASSERT_TRUE(server_->Listen());
  }

  testsupport::TempFolder folder_;
  fs::path file_ = folder_ / "song.mp3";
  std::atomic<int> asked_{0};
  EventLoop one_thread_{1};  // outlives the server
  std::unique_ptr<HttpServer> server_;
};

// Readers that take nothing past the answer's first bytes keep their answers of one large file
// open: between them they hold the file once, beside their sockets.
TEST_F(HttpServerDescriptorsTest, AnswersOfOneFileHoldOneDescriptor) {
  {
    // Larger than any socket buffer lets through, so no answer ends while it is counted.
    UniqueFd made(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(made.Get(), 64 << 20), 0);
  }
  Start();
  const std::size_t before = OpenDescriptors();
  constexpr int kReaders = 32;
  std::vector<UniqueFd> readers;
  const std::string request = "GET /file HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back(
        testsupport::ConnectWithWindow("127.0.0.1", kPort, "127.0.0.2", testsupport::kSmallWindow));
    ASSERT_TRUE(readers.back().Valid());
    ASSERT_EQ(::send(readers.back().Get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // Every answer is under way once its first bytes have come.
  for (const UniqueFd& reader : readers) {
    pollfd wait{reader.Get(), POLLIN, 0};
    ASSERT_TRUE(Eventually([&] { return ::poll(&wait, 1, 100) == 1; }));
  }
  // The readers' sockets and the server's, and the file once.
  EXPECT_LE(OpenDescriptors(), before + 2 * kReaders + 1);
}

// A socket bound to `source`, made while there is room, to connect once there is none.
UniqueFd SocketFrom(const char* source) {
  UniqueFd made(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  if (::bind(made.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return UniqueFd();
  return made;
}

// Connects `socket` to the server and asks it for "/x": the answer, read until the server closes.
std::string Ask(const UniqueFd& socket) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  const std::string request = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  pollfd wait{socket.Get(), POLLIN, 0};
  Eventually([&] {
    char buffer[512];
    if (::poll(&wait, 1, 100) != 1) return false;
    const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
    return got <= 0;
  });
  return answer;
}

// Opens one more file and keeps it in `taken`; false when none can be opened now.
bool TakeOneDescriptor(std::vector<UniqueFd>& taken) {
  UniqueFd one(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!one.Valid()) return false;
  taken.push_back(std::move(one));
  return true;
}

// Opens files until the process can open no more, and keeps them in `taken`.
void TakeEveryDescriptor(std::vector<UniqueFd>& taken) {
  while (TakeOneDescriptor(taken)) {
  }
}

// A server whose process can open no more files still takes in newcomers from other addresses:
// for each the share rule gives up a connection of the address holding the most, and the
// newcomer is answered. The spare descriptor that takes a newcomer in is taken back at the next
// wake, so it serves every newcomer in turn. Run in a process of its own whose sanitizer neither
// halts nor looks for leaks: its check of dynamic types makes a pipe for each type it has not
// seen, fails once no descriptor is left, and reports a false fault, leaking the names it
// prints. The child runs without the shard's settings, which could leave it no test to run, and
// must show its one test passed.
TEST_F(HttpServerDescriptorsTest, ANewcomerIsTakenInWhenNoDescriptorIsLeft) {
  if (std::getenv("LV_OUT_OF_DESCRIPTORS") == nullptr) {
    const auto added = [](const char* name, const std::string& option) {
      const char* found = std::getenv(name);
      return (found ? std::string(found) + ":" : "") + option;
    };
    const testsupport::ScopedEnv no_halt("UBSAN_OPTIONS",
                                         added("UBSAN_OPTIONS", "halt_on_error=0").c_str());
    const testsupport::ScopedEnv no_leaks("ASAN_OPTIONS",
                                          added("ASAN_OPTIONS", "detect_leaks=0").c_str());
    const testsupport::ScopedEnv child_part("LV_OUT_OF_DESCRIPTORS", "1");
    const testsupport::ScopedEnv unsharded_total("GTEST_TOTAL_SHARDS", nullptr);
    const testsupport::ScopedEnv unsharded_index("GTEST_SHARD_INDEX", nullptr);
    const ProcessResult child = RunProcess(
        {fs::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=HttpServerDescriptorsTest.ANewcomerIsTakenInWhenNoDescriptorIsLeft"});
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    return;
  }
  // The sanitizer's reports hold descriptors for a moment. Served on one thread, the server never
  // takes its spare back or a newcomer in while a report holds some.
  one_thread_.Start();
  Start({}, &one_thread_);
  std::vector<std::unique_ptr<testsupport::RawConnection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<testsupport::RawConnection>("127.0.0.1", kPort, "127.0.0.2"));
    ASSERT_TRUE(held.back()->Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(Eventually([&] { return asked_ == 8; }));
  const auto closed = [&held] {
    std::size_t count = 0;
    for (const auto& connection : held) count += connection->Closed() ? 1 : 0;
    return count;
  };

  std::vector<UniqueFd> newcomers;
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    newcomers.push_back(SocketFrom(source));
    ASSERT_TRUE(newcomers.back().Valid()) << source;
  }
  rlimit tight{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &tight), 0);
  tight.rlim_cur = OpenDescriptors() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Descriptors are taken, never given back: one that a report held meanwhile would leave more
  // room than meant. They are taken once the server is done with the held connections.
  std::atomic<bool> idle{false};
  one_thread_.Post([&idle] { idle = true; });
  ASSERT_TRUE(Eventually([&] { return idle.load(); }));
  std::vector<UniqueFd> filler;
  for (std::size_t i = 0; i < newcomers.size(); ++i) {
    SCOPED_TRACE(i);
    // None is left for the first: the spare taken at the start is still held. The one before
    // freed two, its own socket and the connection given up for it; one of them is taken, so
    // that one is left, which the server takes back as its spare before it finds none.
    if (i == 0) {
      TakeEveryDescriptor(filler);
    } else {
      ASSERT_TRUE(Eventually([&] { return TakeOneDescriptor(filler); }));
    }
    const std::string answer = Ask(newcomers[i]);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("ok")) << answer;
    ASSERT_TRUE(Eventually([&] { return closed() == i + 1; })) << closed() << " closed";
  }
}

}  // namespace
}  // namespace platform
