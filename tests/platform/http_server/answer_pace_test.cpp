// How long the server writes an answer to a slow client, and how soon it lets go of one that has
// gone: the pace rule alone, then a real server and clients on the test LAN, whose 1500-byte link
// makes a small receive window open again a few segments at a time (on loopback a segment is
// 64 kB and a reader's steps hide).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_server/answer_pace.h"
#include "platform/http_server/http_server.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/lan.h"
#include "support/process_resources.h"
#include "support/slow_clients.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::OpenDescriptors;

// What a client with a 2 kB receive buffer on a 1500-byte link shows of its reading of 1 kB at a
// time: 2190 bytes acknowledged after the second read, or now and then after the third.
constexpr std::size_t kStep = 2190;
constexpr int kReadsPerStep[] = {2, 2, 2, 2, 2, 2, 3};

// Asked every quarter window, as the server asks; the first time the client is found behind,
// or none.
std::optional<AnswerPace::Clock::duration> DroppedAt(
    const std::function<std::uint64_t(AnswerPace::Clock::duration)>& taken,
    AnswerPace::Clock::duration lasting) {
  AnswerPace pace(1024, 30s, 4);
  const AnswerPace::Clock::time_point start{};
  pace.Start(start, taken(0s));
  for (auto at = pace.CheckEvery(); at <= lasting; at += pace.CheckEvery()) {
    if (!pace.KeepsUp(start + at, taken(at))) return at;
  }
  return std::nullopt;
}

// What a reader of 1 kB every `period` has had acknowledged by `at`, after a first 1460 bytes its
// buffer took before it read; nothing after `stop`.
std::uint64_t StepsBy(AnswerPace::Clock::duration at, AnswerPace::Clock::duration period,
                      AnswerPace::Clock::duration stop = AnswerPace::Clock::duration::max()) {
  std::uint64_t taken = 1460;
  AnswerPace::Clock::duration read{};
  for (int step = 0;; ++step) {
    read += kReadsPerStep[step % std::size(kReadsPerStep)] * period;
    if (read > at || read > stop) return taken;
    taken += kStep;
  }
}

TEST(AnswerPace, ReadersAtThePaceStayAndOthersGoWithinFourWindows) {
  using Duration = AnswerPace::Clock::duration;
  const struct {
    const char* what;
    std::function<std::uint64_t(Duration)> taken;
    // When it is first found behind: within [first, last]; kept for 40 minutes when none.
    std::optional<Duration> first, last;
  } cases[] = {
      {"1 kB every 30 s, in steps", [](Duration at) { return StepsBy(at, 30s); }, {}, {}},
      {"1 kB every 29 s, in steps", [](Duration at) { return StepsBy(at, 29s); }, {}, {}},
      {"nothing past what its buffer took", [](Duration) { return 1460; }, 120s, 120s},
      // What it took ahead of the pace buys no time: dropped four windows after it stopped, less
      // the quarter window of the check it stopped in.
      {"1 MB a second, then nothing from 60 s on",
       [](Duration at) { return 1'000'000 * std::min<std::uint64_t>(at / 1s, 60); }, 172'500ms,
       172'500ms},
      {"1 kB every 30 s, then nothing from 10 minutes on",
       [](Duration at) { return StepsBy(at, 30s, 10min); }, 10min, 12min},
      {"1 kB every 45 s, in steps", [](Duration at) { return StepsBy(at, 45s); }, 1s, 40min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dropped = DroppedAt(c.taken, 40min);
    ASSERT_EQ(dropped.has_value(), c.first.has_value());
    if (!dropped) continue;
    EXPECT_GE(*dropped, *c.first);
    EXPECT_LE(*dropped, *c.last);
  }
}

constexpr int kPort = 18093;
constexpr std::size_t kAnswer = 1 << 20;  // past what the server's socket buffers take of it

// A client on the test LAN with a 2 kB receive buffer, which reads only when told to.
class LanReader {
 public:
  explicit LanReader(const std::string& source) {
    testsupport::InLan([&] {
      fd_ = UniqueFd(testsupport::ConnectWithWindow(testsupport::SelfIp(), kPort, source, 2048));
    });
    const timeval limit{60, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool Ask(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    return fd_.Valid() && ::send(fd_.Get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size());
  }
  // Reads `bytes` whole; false when the server closed before.
  bool Read(std::size_t bytes) {
    std::vector<char> into(bytes);
    const ssize_t got = ::recv(fd_.Get(), into.data(), bytes, MSG_WAITALL);
    if (got > 0) received_ += static_cast<std::size_t>(got);
    return got == static_cast<ssize_t>(bytes);
  }
  // Reads everything until the server closes; false when it resets or stops sending for a minute.
  bool ReadToTheEnd() {
    char into[64 * 1024];
    for (;;) {
      const ssize_t got = ::recv(fd_.Get(), into, sizeof into, 0);
      if (got == 0) return true;
      if (got < 0) return false;
      received_ += static_cast<std::size_t>(got);
    }
  }
  // Reads nothing more and ends as a process does that dies with data unread: with a reset.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd_.Reset();
  }
  // Ends as a browser does that gives up waiting: with nothing unread, a normal close.
  void Close() { fd_.Reset(); }
  // Ends as Close does, once the server's side has acknowledged the end of what it sends.
  void CloseSeen() {
    ::shutdown(fd_.Get(), SHUT_WR);
    EXPECT_TRUE(Eventually([this] {
      tcp_info state{};
      socklen_t size = sizeof state;
      return ::getsockopt(fd_.Get(), IPPROTO_TCP, TCP_INFO, &state, &size) == 0 &&
             state.tcpi_state == TCP_FIN_WAIT2;
    })) << "the server's side never had the end";
    Close();
  }
  std::size_t Received() const { return received_; }

 private:
  UniqueFd fd_;
  std::size_t received_ = 0;
};

class AnswerPaceTest : public ::testing::Test {
 protected:
  // "/large" is a large answer; "/hold" is held until the server stops; "/hold-when-gone" too,
  // but its handler first waits, a loop thread with it, until the test lets it go on.
  void Start(HttpServerLimits limits) {
    ASSERT_TRUE(testsupport::HasLan());
    server_ = std::make_unique<HttpServer>(
        ServerOptions{kPort, 18446, ""},
        [this](const HttpServerRequest& request, HttpServerResponse& response) {
          if (request.path == "hold-when-gone") {
            const int ticket = entered_++;
            Eventually([this, ticket] { return let_on_ > ticket; });
          }
          if (request.path.starts_with("hold")) {
            std::lock_guard lock(mutex_);
            wakers_.push_back(response.Hold(std::chrono::steady_clock::now() + 1h));
            ++held_;
            return;
          }
          response.SetBody(std::string(kAnswer, 'x'), "text/plain");
        },
        testsupport::SelfIp());
    server_->SetLimits(limits);
    ASSERT_TRUE(server_->Listen());
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<HoldWaker>> wakers_;
  std::atomic<int> held_{0};
  std::atomic<int> entered_{0};  // "/hold-when-gone" handlers, in turn
  std::atomic<int> let_on_{0};   // the first this many may go on
  std::unique_ptr<HttpServer> server_;
};

// A reader that takes 1 kB in every window less a second gets the whole answer, though its TCP
// shows nothing taken in one window of two or three.
TEST_F(AnswerPaceTest, AReaderAtThePaceGetsTheWholeAnswer) {
  HttpServerLimits limits;
  limits.write_window = 3s;
  limits.write_window_bytes = 1024;
  Start(limits);
  LanReader reader(testsupport::LanIps()[0]);
  ASSERT_TRUE(reader.Ask("/large"));
  // Past what the server's socket buffers hold, so that the server waits for its client.
  ASSERT_TRUE(reader.Read(64 * 1024));
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(reader.Read(1024)) << "cut after " << i << " slow reads";
  }
  EXPECT_TRUE(reader.ReadToTheEnd());
  EXPECT_GT(reader.Received(), kAnswer);
}

// A client that takes nothing of its answer, or stops taking it after reading slowly for a while,
// is dropped: the server closes its socket, and what was on its way ends the answer short.
TEST_F(AnswerPaceTest, AClientThatTakesNothingMoreIsDropped) {
  HttpServerLimits limits;
  limits.write_window = 1s;
  limits.write_window_bytes = 1024;
  Start(limits);
  for (const int slow_reads : {0, 6}) {
    SCOPED_TRACE(slow_reads);
    const std::size_t before = OpenDescriptors();
    LanReader reader(testsupport::LanIps()[0]);
    ASSERT_TRUE(reader.Ask("/large"));
    if (slow_reads > 0) {
      ASSERT_TRUE(reader.Read(64 * 1024));
    }
    for (int i = 0; i < slow_reads; ++i) {
      std::this_thread::sleep_for(500ms);
      ASSERT_TRUE(reader.Read(1024));
    }
    // The server's socket goes; the client's own is left.
    ASSERT_TRUE(Eventually([&] { return OpenDescriptors() == before + 2; }));
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == before + 1; }));
    reader.ReadToTheEnd();
    EXPECT_LT(reader.Received(), kAnswer);
  }
}

// Clients that go away while their answers are written or held, with a reset or a normal close,
// or before their answers are held, give their places back at once: the server's pace and hold
// timers do not keep the sockets, and the same address is answered again.
TEST_F(AnswerPaceTest, AClientThatGoesEndsItsConnectionAtOnce) {
  HttpServerLimits limits;
  limits.connections_per_address = 4;
  limits.write_window = 10min;  // longer than any wait here: only the client may end them
  Start(limits);
  const std::string address = testsupport::LanIps()[1];
  const struct {
    const char* what;
    const char* path;
    void (LanReader::*go)();
  } cases[] = {
      {"written, reset", "/large", &LanReader::Reset},
      {"held, reset", "/hold", &LanReader::Reset},
      {"held, closed", "/hold", &LanReader::Close},
      {"closed, then held", "/hold-when-gone", &LanReader::CloseSeen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool gone_first = std::string(c.path) == "/hold-when-gone";
    const std::size_t before = OpenDescriptors();
    std::vector<std::unique_ptr<LanReader>> readers;
    for (int i = 0; i < 4; ++i) {
      readers.push_back(std::make_unique<LanReader>(address));
      ASSERT_TRUE(readers.back()->Ask(c.path));
      if (gone_first) {
        // Gone while its handler runs, before its answer is held.
        ASSERT_TRUE(Eventually([&] { return entered_ == i + 1; }));
        (*readers.back().*c.go)();
        let_on_ = i + 1;
      }
    }
    if (std::string(c.path) == "/large") {
      // They read a while, so that the server waits on each, then end with data unread.
      for (auto& reader : readers) ASSERT_TRUE(reader->Read(32 * 1024));
    } else {
      ASSERT_TRUE(Eventually([&] { return held_ == 4; }));
      held_ = 0;
    }
    if (!gone_first) {
      for (auto& reader : readers) (*reader.*c.go)();
    }
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= before; }))
        << OpenDescriptors() - before << " sockets kept";
    LanReader again(address);
    ASSERT_TRUE(again.Ask("/large"));
    EXPECT_TRUE(again.ReadToTheEnd());
    EXPECT_GT(again.Received(), kAnswer);
  }
}

}  // namespace
}  // namespace platform
