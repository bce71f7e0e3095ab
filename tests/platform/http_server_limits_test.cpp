// What keeps one client from hurting another: head and body time limits, connection caps, the body
// cap for every transfer encoding and the memory budget for bodies, played with raw connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_server.h"
#include "support/raw_connection.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::RawConnection;

constexpr int kPort = 18081;

// The head asks for nothing about keeping the connection, so a caller that reads until the close
// depends on the server closing after its answer.
std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

class HttpServerLimitsTest : public ::testing::Test {
 protected:
  // Without a handler of its own a test gets the counting one, which adds to handled_ before
  // anything else. A handler passed in replaces it whole, so handled_ then stays at zero unless
  // that handler counts too. A failed ASSERT here returns from Start only, and the test body goes
  // on.
  void Start(const HttpServerLimits& limits, HttpHandler handler = {}) {
    if (!handler) {
      handler = [this](const HttpServerRequest& request, HttpServerResponse& response) {
        ++handled_;
        response.SetBody("ok " + request.path, "text/plain");
        // The path reaches the handler without its leading slash, so a request for "/hold" matches
        // here. The 30 s are longer than any wait in the tests that use it, so the answer stays
        // pending until the test ends.
        if (request.path == "hold") response.Hold(std::chrono::steady_clock::now() + 30s);
      };
    }
    server_ = std::make_unique<HttpServer>(ServerOptions{kPort, 18444, ""}, handler, "127.0.0.1");
    // The limits are set before the server listens, so the first connection already meets them.
    server_->SetLimits(limits);
    ASSERT_TRUE(server_->Listen());
  }

  std::unique_ptr<RawConnection> Open(const std::string& source, const std::string& bytes) {
    auto connection = std::make_unique<RawConnection>("127.0.0.1", kPort, source);
    EXPECT_TRUE(connection->Connected());
    connection->Send(bytes);
    return connection;
  }

  // One whole request from `source`: the answer and how long it took.
  std::pair<std::string, std::chrono::milliseconds> Ask(const std::string& source,
                                                        const std::string& path = "/") {
    // The clock starts before the connect, so time spent waiting to be accepted counts as well.
    const auto start = std::chrono::steady_clock::now();
    auto connection = Open(source, Get(path));
    std::string answer = connection->ReadUntilClosed(10s);
    return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)};
  }

  // Atomic, because the handler runs on the server's side while the test thread polls the count.
  // It is declared before the server, so it is destroyed after it.
  std::atomic<int> handled_{0};
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerLimitsTest, TricklingHeadsAreCutAtTheHeadTimeAndStarveNoOne) {
  HttpServerLimits limits;
  limits.head_time = 800ms;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> trickling;
  // Each head has its request line but no closing blank line, so the server has to go on waiting
  // for the rest.
  for (int i = 0; i < 80; ++i) trickling.push_back(Open("127.0.0.2", "GET / HTTP/1.1\r\n"));
  for (int line = 0; line < 3; ++line) {
    for (auto& connection : trickling) connection->Send("X-Slow: " + std::to_string(line) + "\r\n");
    const auto [answer, took] = Ask("127.0.0.3");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_LT(took, 500ms);
    // Three rounds of 150 ms stay well below the 800 ms head time, so the lines arrive while the
    // heads are still being waited for.
    std::this_thread::sleep_for(150ms);
  }
  // However often a line arrives, the head as a whole has its limit.
  for (auto& connection : trickling) EXPECT_TRUE(connection->ClosedWithin(3s));
  // Only the three whole requests sent through Ask reached the handler; none of the 80 unfinished
  // heads did.
  EXPECT_EQ(handled_, 3);
}

TEST_F(HttpServerLimitsTest, HeldAnswersOfOneAddressStarveNoOtherAddress) {
  HttpServerLimits limits;
  // The cap has to lie above the 80 held connections. If some of them were turned away, handled_
  // would never reach 80 and the wait below would not end.
  limits.connections_per_address = 100;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 80; ++i) held.push_back(Open("127.0.0.2", Get("/hold")));
  while (handled_ < 80) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 5; ++i) {
    const auto [answer, took] = Ask("127.0.0.3");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_LT(took, 500ms);
  }
}

TEST_F(HttpServerLimitsTest, CapsCloseTheOldestIdleConnectionOfTheBusiestAddress) {
  HttpServerLimits limits;
  limits.connections_per_address = 3;
  limits.connections_total = 4;
  Start(limits);
  const std::string partial = "GET / HTTP/1.1\r\n";
  std::vector<std::unique_ptr<RawConnection>> a;
  for (int i = 0; i < 3; ++i) a.push_back(Open("127.0.0.2", partial));
  // The pause lets the server take in the first three before the next one arrives, so that which
  // is oldest is settled.
  std::this_thread::sleep_for(100ms);
  // Its own cap: the address's oldest goes.
  a.push_back(Open("127.0.0.2", partial));
  EXPECT_TRUE(a[0]->ClosedWithin(2s));
  EXPECT_FALSE(a[1]->ClosedWithin(100ms));
  auto b = Open("127.0.0.3", partial);
  std::this_thread::sleep_for(100ms);
  // The total cap: the busiest address pays, not the newcomer.
  const auto [answer, took] = Ask("127.0.0.4");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(a[1]->ClosedWithin(2s));
  // Both the other address's only connection and the newest one of the busiest address must
  // outlive the eviction.
  EXPECT_FALSE(b->ClosedWithin(100ms));
  EXPECT_FALSE(a[3]->ClosedWithin(100ms));
}

TEST_F(HttpServerLimitsTest, ConnectionsPastTheCapAreRefusedWhenNoneIsIdle) {
  HttpServerLimits limits;
  limits.connections_per_address = 3;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  // These requests are complete and their answers are pending, so none of the three counts as idle
  // and none may be closed to make room.
  for (int i = 0; i < 3; ++i) held.push_back(Open("127.0.0.2", Get("/hold")));
  while (handled_ < 3) std::this_thread::sleep_for(10ms);
  // An empty answer means that the connection was closed without a single byte, not even an error
  // status.
  EXPECT_EQ(Ask("127.0.0.2").first, "");
  for (auto& connection : held) EXPECT_FALSE(connection->ClosedWithin(50ms));
  EXPECT_TRUE(Ask("127.0.0.3").first.starts_with("HTTP/1.1 200"));
}

TEST_F(HttpServerLimitsTest, BodyCapHoldsForChunkedBodiesToo) {
  HttpServerLimits limits;
  limits.max_body = 1024 * 1024;
  Start(limits);
  auto connection =
      Open("127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A chunk carries 0x10000 = 65,536 bytes, so 16 of them make exactly the 1 MiB cap and the 17th
  // goes past it. The loop would send up to 4 MiB, but stops as soon as a send fails, since the
  // server may close early.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  for (int sent = 0; sent < 64 && connection->Send(chunk); ++sent) {
  }
  const std::string answer = connection->ReadUntilClosed(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
  EXPECT_EQ(handled_, 0);

  // The declared 2,000,000 bytes exceed the cap of 1,048,576, so the refusal has to come from the
  // head alone; no body byte is ever sent.
  const std::string declared = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n";
  EXPECT_TRUE(Open("127.0.0.2", declared)->ReadUntilClosed(5s).starts_with("HTTP/1.1 413"));
}

TEST_F(HttpServerLimitsTest, BodiesPastTheMemoryBudgetGet503UntilItFrees) {
  HttpServerLimits limits;
  limits.body_memory = 1000;
  Start(limits);
  const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n";
  // Only 100 of the 600 declared bytes are sent. Charged by what has arrived, the second body
  // would fit (100 + 600 = 700); charged by the declared length it does not (600 + 600 = 1200,
  // over 1000). The 503 below therefore shows that the whole length is reserved up front.
  auto first = Open("127.0.0.2", head + std::string(100, 'a'));
  std::this_thread::sleep_for(100ms);
  auto second = Open("127.0.0.3", head + std::string(600, 'b'));
  const std::string refused = second->ReadUntilClosed(5s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  first->Send(std::string(500, 'a'));
  EXPECT_TRUE(first->ReadUntilClosed(5s).starts_with("HTTP/1.1 200"));
  // This fits only if the first body's 600 bytes were given back after its answer.
  auto third = Open("127.0.0.3", head + std::string(600, 'c'));
  EXPECT_TRUE(third->ReadUntilClosed(5s).starts_with("HTTP/1.1 200"));
}

// A form is held twice once read (the raw body and its parsed fields), and charged so.
TEST_F(HttpServerLimitsTest, AFormBodyIsChargedForItsParsedFieldsToo) {
  HttpServerLimits limits;
  // While the first body is on its way, a form of 400 bytes is charged 800, and 300 more make
  // 1100, over the budget. As plain text it is charged 400, and 400 + 300 = 700 fits.
  limits.body_memory = 1000;
  Start(limits);
  const std::string plain = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n";
  const struct {
    const char* content_type;
    const char* beside_it;  // what a 300-byte body gets while 400 bytes of it are on their way
  } cases[] = {{"application/x-www-form-urlencoded", "HTTP/1.1 503"},
               {"text/plain", "HTTP/1.1 200"}};
  for (const auto& c : cases) {
    auto first = Open(
        "127.0.0.2", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(c.content_type) +
                         "\r\nContent-Length: 400\r\n\r\na=" + std::string(98, 'a'));
    std::this_thread::sleep_for(100ms);
    const std::string beside =
        Open("127.0.0.3", plain + std::string(300, 'b'))->ReadUntilClosed(5s);
    EXPECT_TRUE(beside.starts_with(c.beside_it)) << c.content_type << ": " << beside;
    // The first part was "a=" and 98 letters, 100 bytes, so these 300 complete the declared 400.
    first->Send(std::string(300, 'a'));
    EXPECT_TRUE(first->ReadUntilClosed(5s).starts_with("HTTP/1.1 200")) << c.content_type;
  }
}

TEST_F(HttpServerLimitsTest, ASlowBodyIsDroppedAfterTheStepTime) {
  HttpServerLimits limits;
  limits.body_step_time = 300ms;
  Start(limits);
  // Two of the ten declared bytes arrive and then nothing more, so the wait for the next step runs
  // out and the handler never sees the partial body.
  auto slow = Open("127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12");
  EXPECT_TRUE(slow->ClosedWithin(3s));
  EXPECT_EQ(handled_, 0);
}

// Uploads go to disk as they arrive: the body memory budget does not hold them back, each file
// has its cap, and the handler finds the file whole.
TEST_F(HttpServerLimitsTest, ParallelUploadsAreStreamedToDiskWithinThePerFileCap) {
  HttpServerLimits limits;
  // The budget is 64 KiB against eight files of 2.5 MB each, so a server that kept uploads in
  // memory would have to refuse them.
  limits.body_memory = 64 * 1024;
  limits.max_upload_file = 3 * 1024 * 1024;
  std::atomic<int> whole{0};
  Start(limits, [&](const HttpServerRequest& request, HttpServerResponse& response) {
    ++handled_;
    // Comparing the full content catches lost or mixed-up bytes between parallel uploads, and the
    // form field shows that the parts beside the file are still parsed.
    if (request.files.size() == 1 && request.files[0].Content() == std::string(2'500'000, 'u') &&
        request.Form("event") == "e") {
      ++whole;
    }
    response.SetBody("ok", "text/plain");
  });
  // The line break before the closing boundary belongs to the boundary, not to the file, so the
  // file holds exactly `size` bytes. That makes the test at the cap exact to the byte.
  const auto upload = [](std::size_t size) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\ne\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"f\"; "
        "filename=\"a.bin\"\r\n\r\n" +
        std::string(size, 'u') + "\r\n--b--\r\n";
    return "POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<std::thread> senders;
  // Sized before the threads start, so each thread writes to its own element without a lock, and
  // the elements are read only after the joins.
  std::vector<std::string> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    senders.emplace_back([&, i] {
      // Eight sanitized uploads at once can take a while on a busy machine.
      answers[i] =
          Open("127.0.0." + std::to_string(2 + i), upload(2'500'000))->ReadUntilClosed(30s);
    });
  }
  for (auto& sender : senders) sender.join();
  for (const std::string& answer : answers) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
  }
  EXPECT_EQ(whole, 8);
  // A file of exactly the cap is taken, one byte more is refused.
  const std::string exact = Open("127.0.0.2", upload(limits.max_upload_file))->ReadUntilClosed(30s);
  EXPECT_TRUE(exact.starts_with("HTTP/1.1 200")) << exact.substr(0, 40);
  const std::string refused =
      Open("127.0.0.2", upload(limits.max_upload_file + 1))->ReadUntilClosed(30s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused.substr(0, 40);
  // Eight parallel uploads and the one of exactly the cap make nine; the refused one never reaches
  // the handler.
  EXPECT_EQ(handled_, 9);
}

// Requests meant to break the server: each gets its answer, and the next client is served.
TEST_F(HttpServerLimitsTest, HostileRequestsAreAnsweredAndTheServerServesOn) {
  Start(HttpServerLimits{}, [](const HttpServerRequest& request, HttpServerResponse& response) {
    if (request.path == "throws") throw std::runtime_error("handler fault");
    // An int is no std::exception, so a server that caught only that type would let this one
    // through.
    if (request.path == "throws-int") throw 42;
    // Answers the server cannot write: a header past what a field holds, a cookie that would add
    // attributes.
    if (request.path == "huge-header") response.SetHeader("X-Big", std::string(70'000, 'b'));
    if (request.path == "bad-cookie") response.SetCookie({.name = "c", .value = "a;Domain=x"});
    response.SetBody("ok " + request.path, "text/plain");
  });
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto with_trailer = [&](std::size_t size) {
    return chunked + "3\r\nabc\r\n0\r\nX-T: " + std::string(size, 't') + "\r\n\r\n";
  };
  // Sixteen hex digits f still fit an unsigned 64-bit number, so that chunk is merely too large
  // (413). One more than that, 2^64, does not fit and is a malformed size (400).
  const struct {
    const char* what;
    std::string request;
    const char* answer;
  } cases[] = {
      {"a 1 kB trailer", with_trailer(1'000), "HTTP/1.1 200"},
      {"a 40 kB trailer", with_trailer(40'000), "HTTP/1.1 431"},
      {"a 70 kB trailer", with_trailer(70'000), "HTTP/1.1 431"},
      {"a 1 MB trailer", with_trailer(1'000'000), "HTTP/1.1 431"},
      {"many small trailer fields",
       chunked + "0\r\n" +
           [] {
             std::string fields;
             // The fields are about ten bytes each but nearly 43 kB together, so a limit on the
             // single field would not stop them.
             for (int i = 0; i < 4'000; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
             return fields;
           }() +
           "\r\n",
       "HTTP/1.1 431"},
      {"a 1 MB chunk extension",
       chunked + "3;x=" + std::string(1'000'000, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 431"},
      {"chunk size 2^64-1", chunked + "ffffffffffffffff\r\nabc", "HTTP/1.1 413"},
      {"chunk size 2^64", chunked + "10000000000000000\r\nabc", "HTTP/1.1 400"},
      {"chunked and Content-Length",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"a head that never ends", "GET / HTTP/1.1\r\nX-H: " + std::string(1'000'000, 'h'),
       "HTTP/1.1 431"},
      {"a handler that throws", Get("/throws"), "HTTP/1.1 500"},
      {"a handler that throws a non-exception", Get("/throws-int"), "HTTP/1.1 500"},
      {"a header no field can hold", Get("/huge-header"), "HTTP/1.1 500"},
      {"a cookie that would add attributes", Get("/bad-cookie"), "HTTP/1.1 500"},
  };
  for (const auto& c : cases) {
    auto connection = Open("127.0.0.2", "");
    // The result of the send is ignored, because the server may refuse and close before the whole
    // request is written.
    connection->Send(c.request);
    const std::string answer = connection->ReadUntilClosed(10s);
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer.substr(0, 60);
    // "fault" occurs in the text of the thrown exception, which must not leak into the answer.
    EXPECT_EQ(answer.find("fault"), std::string::npos) << c.what;
    const auto [next, took] = Ask("127.0.0.3");
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200")) << "after " << c.what << ": " << next;
  }
}

// A connection that sends nothing is handed over late by the kernel; the head time still holds
// from its start.
TEST_F(HttpServerLimitsTest, ASilentConnectionIsClosedAtTheHeadTime) {
  HttpServerLimits limits;
  limits.head_time = 2500ms;
  Start(limits);
  auto silent = Open("127.0.0.2", "");
  // Still open after 1.7 s and closed at most 1.6 s later puts the close between about 1.7 and 3.3
  // s, around the 2.5 s limit.
  EXPECT_FALSE(silent->ClosedWithin(1700ms));
  EXPECT_TRUE(silent->ClosedWithin(1600ms));
  EXPECT_TRUE(Ask("127.0.0.3").first.starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace platform
