// What keeps one client from hurting another: head and body time limits and the body's rate,
// connection caps, the body cap for every transfer encoding, the head check, and the memory and
// disk budgets for bodies, played with raw connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http_server/http_server.h"
#include "support/eventually.h"
#include "support/raw_connection.h"
#include "support/tcp_table.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RawConnection;

constexpr int kPort = 18081;

std::string Get(const std::string& path) {
  std::string request = "GET " + path;
  request += " HTTP/1.1\r\nHost: x\r\n\r\n";
  return request;
}

constexpr std::string_view kPartHead =
    "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
constexpr std::string_view kPartsEnd = "\r\n--b--\r\n";

// The head of an upload of a file of `file_size` bytes to `path`, and its body up to the file's
// content; the content and kPartsEnd complete it.
std::string UploadStart(const std::string& path, std::size_t file_size,
                        const std::string& extra_headers = "") {
  return "POST " + path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: " +
         std::to_string(kPartHead.size() + file_size + kPartsEnd.size()) + "\r\n" + extra_headers +
         "\r\n" + std::string(kPartHead);
}

// The server's head check, by path.
BodyAllowance CheckByPath(const HttpServerRequest& head) {
  if (head.path == "forbidden") return {.refuse = 403};
  if (head.path == "check-throws") throw std::runtime_error("check fault");
  if (head.path == "small") return {.max_body = 100};
  if (head.path.starts_with("upload")) return {.uploads = true};
  return {};
}

// What follows a "100 Continue" that came first.
std::string_view Final(std::string_view answer) {
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (answer.starts_with(kContinue)) answer.remove_prefix(kContinue.size());
  return answer;
}

class HttpServerLimitsTest : public ::testing::Test {
 protected:
  void Start(const HttpServerLimits& limits, HttpHandler handler = {}) {
    if (!handler) {
      handler = [this](const HttpServerRequest& request, HttpServerResponse& response) {
        ++handled_;
        response.SetBody("ok " + request.path, "text/plain");
        if (request.path == "hold") response.Hold(std::chrono::steady_clock::now() + 30s);
      };
    }
    server_ = std::make_unique<HttpServer>(ServerOptions{kPort, 18444, ""}, handler, "127.0.0.1");
    server_->SetLimits(limits);
    server_->SetHeadCheck(CheckByPath);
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
    const auto start = std::chrono::steady_clock::now();
    auto connection = Open(source, Get(path));
    std::string answer = connection->ReadUntilClosed(10s);
    return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)};
  }

  // The uploaded files on disk: their number and their bytes.
  std::size_t StoredFiles() const {
    std::error_code ignored;
    std::size_t files = 0;
    for (std::filesystem::directory_iterator it(temporary_.Path(), ignored), end; it != end;
         it.increment(ignored)) {
      ++files;
    }
    return files;
  }
  std::uintmax_t StoredBytes() const {
    std::error_code ignored;
    std::uintmax_t bytes = 0;
    for (std::filesystem::directory_iterator it(temporary_.Path(), ignored), end; it != end;
         it.increment(ignored)) {
      const auto size = it->file_size(ignored);
      if (!ignored) bytes += size;
    }
    return bytes;
  }

  std::atomic<int> handled_{0};
  // Where the server's temporary files go, for as long as it runs.
  testsupport::TempFolder temporary_;
  testsupport::ScopedEnv tmpdir_{"TMPDIR", temporary_.Path().c_str()};
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerLimitsTest, TricklingHeadsAreCutAtTheHeadTimeAndStarveNoOne) {
  HttpServerLimits limits;
  limits.head_time = 800ms;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 80; ++i) trickling.push_back(Open("127.0.0.2", "GET / HTTP/1.1\r\n"));
  for (int line = 0; line < 3; ++line) {
    for (auto& connection : trickling) connection->Send("X-Slow: " + std::to_string(line) + "\r\n");
    const auto [answer, took] = Ask("127.0.0.3");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_LT(took, 500ms);
    std::this_thread::sleep_for(150ms);
  }
  // However often a line arrives, the head as a whole has its limit.
  for (auto& connection : trickling) EXPECT_TRUE(connection->ClosedWithin(3s));
  EXPECT_EQ(handled_, 3);
}

TEST_F(HttpServerLimitsTest, HeldAnswersOfOneAddressStarveNoOtherAddress) {
  HttpServerLimits limits;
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

TEST_F(HttpServerLimitsTest, CapsMakeRoomAtTheBusiestAddressWhileItsOwnNewcomersWait) {
  HttpServerLimits limits;
  limits.connections_per_address = 3;
  limits.connections_total = 4;
  Start(limits);
  const std::string partial = "GET / HTTP/1.1\r\n";
  std::vector<std::unique_ptr<RawConnection>> a;
  for (int i = 0; i < 3; ++i) a.push_back(Open("127.0.0.2", partial));
  std::this_thread::sleep_for(100ms);
  // Its own cap: the newcomer waits, and the address's connections still coming keep their places.
  a.push_back(Open("127.0.0.2", Get("/waited")));
  EXPECT_FALSE(a[0]->ClosedWithin(100ms));
  auto b = Open("127.0.0.3", partial);
  std::this_thread::sleep_for(100ms);
  // The total cap: the busiest address pays, not the newcomer.
  const auto [answer, took] = Ask("127.0.0.4");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(a[0]->ClosedWithin(2s));
  EXPECT_FALSE(b->ClosedWithin(100ms));
  // One of its own ends: the waiting newcomer takes its place.
  a[1]->Send("Host: x\r\n\r\n");
  EXPECT_TRUE(a[1]->ReadUntilClosed(10s).ends_with("ok "));
  EXPECT_TRUE(a[3]->ReadUntilClosed(10s).ends_with("ok waited"));
  EXPECT_FALSE(a[2]->ClosedWithin(100ms));
}

TEST_F(HttpServerLimitsTest, ConnectionsPastTheCapWaitAndPastTheWaitingRoomAreRefused) {
  HttpServerLimits limits;
  limits.connections_per_address = 3;
  limits.waiting_per_address = 1;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(Open("127.0.0.2", Get("/hold")));
  while (handled_ < 3) std::this_thread::sleep_for(10ms);
  auto waiting = Open("127.0.0.2", Get("/waited"));
  EXPECT_TRUE(Ask("127.0.0.2").first.starts_with("HTTP/1.1 503 "));
  for (auto& connection : held) EXPECT_FALSE(connection->ClosedWithin(50ms));
  EXPECT_TRUE(Ask("127.0.0.3").first.starts_with("HTTP/1.1 200"));
  // A held client goes away: the waiting one takes its place.
  held[0].reset();
  EXPECT_TRUE(waiting->ReadUntilClosed(10s).ends_with("ok waited"));
}

// A waiting newcomer is not read, but its client's going is seen while it waits: its place in the
// waiting room is given back at once, not at the waiting time's end.
TEST_F(HttpServerLimitsTest, AWaitingClientThatGoesAwayIsLetGo) {
  HttpServerLimits limits;
  limits.connections_per_address = 1;
  limits.waiting_time = 1h;  // past any wait here, as is the held answer's
  Start(limits, [this](const HttpServerRequest& request, HttpServerResponse& response) {
    ++handled_;
    response.SetBody("ok " + request.path, "text/plain");
    if (request.path == "hold") response.Hold(std::chrono::steady_clock::now() + 1h);
  });
  auto held = Open("127.0.0.2", Get("/hold"));
  ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
  auto waiting = Open("127.0.0.2", Get("/waited"));
  const int port = waiting->LocalPort();
  waiting.reset();
  // The server's end, not read while it waits, is still open after its client closed until the
  // server sees it.
  const auto unclosed = [port] {
    const auto sockets = testsupport::ServerSockets(kPort, port);
    return !sockets.empty() && sockets[0].state == testsupport::kCloseWait;
  };
  ASSERT_TRUE(Eventually(unclosed));
  EXPECT_TRUE(Eventually([&] { return !unclosed(); }));
  // Its address waits again in its place, and is answered once the held one ends.
  auto again = Open("127.0.0.2", Get("/again"));
  held.reset();
  EXPECT_TRUE(again->ReadUntilClosed(60s).ends_with("ok again"));
}

// After its answer a connection only lingers, dropping what its client still sends: it is no
// longer busy, and a new connection may take its place.
TEST_F(HttpServerLimitsTest, ConnectionsLingeringAfterTheirAnswerMakeRoom) {
  HttpServerLimits limits;
  limits.connections_per_address = 3;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> lingering;
  for (int i = 0; i < 3; ++i) {
    lingering.push_back(Open("127.0.0.2", Get("/") + "and more"));
    EXPECT_TRUE(lingering.back()->ReadUntilClosed(5s).starts_with("HTTP/1.1 200"));
  }
  const auto [answer, took] = Ask("127.0.0.2");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

TEST_F(HttpServerLimitsTest, BodyCapHoldsForChunkedBodiesToo) {
  HttpServerLimits limits;
  limits.max_body = 1024 * 1024;
  Start(limits);
  auto connection =
      Open("127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  for (int sent = 0; sent < 64 && connection->Send(chunk); ++sent) {
  }
  const std::string answer = connection->ReadUntilClosed(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
  EXPECT_EQ(handled_, 0);

  const std::string declared = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n";
  EXPECT_TRUE(Open("127.0.0.2", declared)->ReadUntilClosed(5s).starts_with("HTTP/1.1 413"));
}

TEST_F(HttpServerLimitsTest, BodiesPastTheMemoryBudgetGet503UntilItFrees) {
  HttpServerLimits limits;
  limits.body_memory = 1000;
  Start(limits);
  const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n";
  auto first = Open("127.0.0.2", head + std::string(100, 'a'));
  std::this_thread::sleep_for(100ms);
  auto second = Open("127.0.0.3", head + std::string(600, 'b'));
  const std::string refused = second->ReadUntilClosed(5s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  first->Send(std::string(500, 'a'));
  EXPECT_TRUE(first->ReadUntilClosed(5s).starts_with("HTTP/1.1 200"));
  auto third = Open("127.0.0.3", head + std::string(600, 'c'));
  EXPECT_TRUE(third->ReadUntilClosed(5s).starts_with("HTTP/1.1 200"));
}

// A form is held twice once read (the raw body and its parsed fields), and charged so.
TEST_F(HttpServerLimitsTest, AFormBodyIsChargedForItsParsedFieldsToo) {
  HttpServerLimits limits;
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
    first->Send(std::string(300, 'a'));
    EXPECT_TRUE(first->ReadUntilClosed(5s).starts_with("HTTP/1.1 200")) << c.content_type;
  }
}

TEST_F(HttpServerLimitsTest, ASlowBodyIsDroppedAfterTheStepTime) {
  HttpServerLimits limits;
  limits.body_step_time = 300ms;
  Start(limits);
  auto slow = Open("127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12");
  EXPECT_TRUE(slow->ClosedWithin(3s));
  EXPECT_EQ(handled_, 0);
}

// A body that keeps to the rate is taken however many windows it spans.
TEST_F(HttpServerLimitsTest, ABodyAtAHealthyRateIsNotCut) {
  HttpServerLimits limits;
  limits.body_window = 1500ms;
  limits.body_window_bytes = 1000;
  std::atomic<std::size_t> received{0};
  Start(limits, [&](const HttpServerRequest& request, HttpServerResponse& response) {
    received = request.body.size();
    response.SetBody("ok", "text/plain");
  });
  // 4 kB every 100 ms for 6 s: four windows, each bringing some 60 kB.
  const std::size_t pieces = 60;
  const std::string piece(4000, 'h');
  auto connection = Open("127.0.0.2", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                          std::to_string(pieces * piece.size()) + "\r\n\r\n");
  for (std::size_t sent = 0; sent < pieces; ++sent) {
    ASSERT_TRUE(connection->Send(piece)) << sent;
    std::this_thread::sleep_for(100ms);
  }
  const std::string answer = connection->ReadUntilClosed(10s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
  EXPECT_EQ(received, pieces * piece.size());
}

// The body's rate: its first window is free, each later one must bring its bytes, and only the
// body's own bytes count: chunk framing padded out to a healthy rate on the wire buys nothing. Each
// row sends its head, stays silent for `silent`, then sends `piece` every 250 ms until it is
// answered or `pieces` are out, then `end`.
TEST_F(HttpServerLimitsTest, OnlyTheBodysOwnBytesKeepItsRateAfterAFreeFirstWindow) {
  HttpServerLimits limits;
  limits.body_window = 2s;
  limits.body_window_bytes = 1000;
  Start(limits);
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto repeated = [](const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
  };
  // 1 kB of extensions and 4 body bytes a piece: 4 kB/s on the wire, 16 bytes of body.
  const std::string extended = repeated("1;x=" + std::string(240, 'e') + "\r\na\r\n", 4);
  // Sizes of 16 digits: 2 kB/s on the wire, 96 bytes of body.
  const std::string zeros = repeated("0000000000000001\r\na\r\n", 24);
  const struct {
    const char* what;
    std::string head;
    std::chrono::milliseconds silent;
    std::string piece;
    int pieces;
    std::string end;
    const char* answer;
  } cases[] = {
      {"a byte every 250 ms", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", 0ms,
       "x", 40, "", "HTTP/1.1 408"},
      {"one-byte chunks padded with extensions", chunked, 0ms, extended, 40, "0\r\n\r\n",
       "HTTP/1.1 408"},
      {"one-byte chunks padded with zeros", chunked, 0ms, zeros, 40, "0\r\n\r\n", "HTTP/1.1 408"},
      {"a silent first window, then 8 kB/s",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 32000\r\n\r\n", 2200ms,
       std::string(2000, 'h'), 16, "", "HTTP/1.1 200"},
      {"chunks with extensions carrying 2 kB/s", chunked, 0ms,
       "1f4;x=" + std::string(240, 'e') + "\r\n" + std::string(500, 'h') + "\r\n", 24, "0\r\n\r\n",
       "HTTP/1.1 200"},
  };
  std::vector<std::thread> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rows.emplace_back([&, i] {
      const auto& c = cases[i];
      const auto start = std::chrono::steady_clock::now();
      auto connection = Open("127.0.0." + std::to_string(2 + i), c.head);
      std::this_thread::sleep_for(c.silent);
      std::string answer;
      for (int sent = 0; sent < c.pieces && answer.empty(); ++sent) {
        connection->Send(c.piece);
        answer = connection->ReadUntilClosed(250ms);
      }
      if (answer.empty()) {
        connection->Send(c.end);
        answer = connection->ReadUntilClosed(10s);
      }
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer.substr(0, 40);
      if (std::string_view(c.answer) == "HTTP/1.1 408") {
        // At the end of the second window: the first was free, the second brought too little.
        EXPECT_GT(took, 3500ms) << c.what;
        EXPECT_LT(took, 5500ms) << c.what;
      }
    });
  }
  for (auto& row : rows) row.join();
}

// Uploads go to disk as they arrive: the body memory budget does not hold them back, each file
// has its cap, and the handler finds the file whole.
TEST_F(HttpServerLimitsTest, ParallelUploadsAreStreamedToDiskWithinThePerFileCap) {
  HttpServerLimits limits;
  limits.body_memory = 64 * 1024;
  limits.max_upload_file = 3 * 1024 * 1024;
  std::atomic<int> whole{0};
  Start(limits, [&](const HttpServerRequest& request, HttpServerResponse& response) {
    ++handled_;
    if (request.files.size() == 1 && request.files[0].Content() == std::string(2'500'000, 'u') &&
        request.Form("event") == "e") {
      ++whole;
    }
    response.SetBody("ok", "text/plain");
  });
  const auto upload = [](std::size_t size) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\ne\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"f\"; "
        "filename=\"a.bin\"\r\n\r\n" +
        std::string(size, 'u') + "\r\n--b--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<std::thread> senders;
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
  EXPECT_EQ(handled_, 9);
}

// The files of uploads count against a disk budget per address and in all as they are written; an
// upload past either gets 503 and leaves no file, and the bytes come back once the requests are
// done with their files.
TEST_F(HttpServerLimitsTest, UploadsPastTheDiskBudgetGet503AndOthersGoOn) {
  HttpServerLimits limits;
  limits.upload_disk_per_address = 300'000;
  limits.upload_disk_total = 500'000;
  const std::string file(250'000, 'u');
  std::atomic<int> whole{0};
  Start(limits, [&](const HttpServerRequest& request, HttpServerResponse& response) {
    if (request.files.size() == 1 && request.files[0].Content() == file) ++whole;
    response.SetBody("ok", "text/plain");
  });
  // An upload that sends 200 kB of its file and waits.
  const auto held_upload = [&](const std::string& source) {
    return Open(source, UploadStart("/upload", file.size()) + file.substr(0, 200'000));
  };
  auto first = held_upload("127.0.0.2");
  ASSERT_TRUE(Eventually([&] { return StoredBytes() > 190'000; }));
  const std::string past_own = held_upload("127.0.0.2")->ReadUntilClosed(10s);
  EXPECT_TRUE(past_own.starts_with("HTTP/1.1 503")) << past_own.substr(0, 40);
  EXPECT_EQ(StoredFiles(), 1u);

  // Another address still gets through, up to the total.
  auto second = held_upload("127.0.0.3");
  ASSERT_TRUE(Eventually([&] { return StoredBytes() > 390'000; }));
  const std::string past_total = held_upload("127.0.0.4")->ReadUntilClosed(10s);
  EXPECT_TRUE(past_total.starts_with("HTTP/1.1 503")) << past_total.substr(0, 40);
  EXPECT_EQ(StoredFiles(), 2u);
  second->Send(file.substr(200'000) + std::string(kPartsEnd));
  const std::string done = second->ReadUntilClosed(10s);
  EXPECT_TRUE(done.starts_with("HTTP/1.1 200")) << done.substr(0, 40);
  EXPECT_EQ(whole, 1);

  // The files go with their requests, and all of the budget is free again.
  first.reset();
  ASSERT_TRUE(Eventually([&] { return StoredFiles() == 0; }));
  first = held_upload("127.0.0.2");
  second = held_upload("127.0.0.3");
  EXPECT_TRUE(Eventually([&] { return StoredBytes() > 390'000; }));
  first.reset();
  second.reset();
  EXPECT_TRUE(Eventually([&] { return StoredFiles() == 0; }));
}

// A POST to / whose Transfer-Encoding is `codings`, with `more` header lines; its body follows.
std::string Coded(const std::string& codings, const std::string& more = "") {
  return "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + codings + "\r\n" + more + "\r\n";
}

// Requests meant to break the server: each gets its answer and is closed, nothing of it is left on
// disk, and the next client is served. A row that drips sends `then` once its head is read, and
// a byte every 2 s after it until it is answered.
TEST_F(HttpServerLimitsTest, HostileRequestsAreAnsweredAndTheServerServesOn) {
  HttpServerLimits limits;
  // Each window after the first must bring 1000 bytes: a dripped body is cut after two.
  limits.body_window = 1s;
  limits.body_window_bytes = 1000;
  Start(limits, [](const HttpServerRequest& request, HttpServerResponse& response) {
    if (request.path == "throws") throw std::runtime_error("handler fault");
    if (request.path == "throws-int") throw 42;
    // Answers the server cannot write: a header past what a field holds, a cookie that would add
    // attributes.
    if (request.path == "huge-header") response.SetHeader("X-Big", std::string(70'000, 'b'));
    if (request.path == "bad-cookie") {
      platform::HttpCookie bad;
      bad.name = "c";
      bad.value = "a;Domain=x";
      response.SetCookie(bad);
    }
    response.SetBody("ok " + request.path, "text/plain");
  });
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto with_trailer = [&](std::size_t size) {
    return chunked + "3\r\nabc\r\n0\r\nX-T: " + std::string(size, 't') + "\r\n\r\n";
  };
  // An upload of a small file in one chunk, its size written in `digits` hex digits and followed
  // by a chunk extension of `extension` bytes: an upload's parser checks the size line too.
  const auto chunked_upload = [](int digits, std::size_t extension) {
    const std::string body = std::string(kPartHead) + "abc" + std::string(kPartsEnd);
    char size[40];
    std::snprintf(size, sizeof size, "%0*zx", digits, body.size());
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           std::string(size) + (extension > 0 ? ";x=" + std::string(extension - 3, 'e') : "") +
           "\r\n" + body + "\r\n0\r\n\r\n";
  };
  const std::string continued = "Expect: 100-continue\r\n";
  const std::string burst(50'000, 'b');
  const struct {
    const char* what;
    std::string request;
    const char* answer;
    std::string then = "";
  } cases[] = {
      {"a 1 kB trailer", with_trailer(1'000), "HTTP/1.1 200"},
      {"a 40 kB trailer", with_trailer(40'000), "HTTP/1.1 431"},
      {"a 70 kB trailer", with_trailer(70'000), "HTTP/1.1 431"},
      {"a 1 MB trailer", with_trailer(1'000'000), "HTTP/1.1 431"},
      {"many small trailer fields",
       chunked + "0\r\n" +
           [] {
             std::string fields;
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
      // A size line as long as a real client's is taken; one padded past it is refused.
      {"a size line of 16 digits and a 256-byte extension",
       chunked + "0000000000000003;x=" + std::string(253, 'e') + "\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200"},
      {"a 257-byte chunk extension",
       chunked + "3;x=" + std::string(254, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"a size of 3000 leading zeros", chunked + std::string(3000, '0') + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"a last chunk of 17 zeros", chunked + "3\r\nabc\r\n" + std::string(17, '0') + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"a chunked upload with a 16-digit size line and a 256-byte extension",
       chunked_upload(16, 256), "HTTP/1.1 200"},
      {"a chunked upload with a 17-digit size line", chunked_upload(17, 0), "HTTP/1.1 400"},
      {"a chunked upload with a 257-byte chunk extension", chunked_upload(2, 257), "HTTP/1.1 400"},
      // Only chunked is decoded, and only as the last coding: the body is never used otherwise.
      {"Transfer-Encoding gzip beside a length", Coded("gzip", "Content-Length: 3\r\n") + "abc",
       "HTTP/1.1 400"},
      {"Transfer-Encoding gzip", Coded("gzip") + "abc", "HTTP/1.1 400"},
      {"Transfer-Encoding identity", Coded("identity") + "abc", "HTTP/1.1 400"},
      {"Transfer-Encoding deflate", Coded("deflate") + "abc", "HTTP/1.1 400"},
      {"Transfer-Encoding gzip, chunked", Coded("gzip, chunked") + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501"},
      {"Transfer-Encoding gzip and chunked in two fields",
       Coded("gzip\r\nTransfer-Encoding: chunked") + "3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding chunked, gzip", Coded("chunked, gzip") + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"Transfer-Encoding chunked twice", Coded("chunked, chunked") + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      // HTTP/1.0 has no transfer codings: such a framing is faulty, and its body never used.
      {"HTTP/1.0 with Transfer-Encoding chunked",
       "POST / HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"a head that never ends", "GET / HTTP/1.1\r\nX-H: " + std::string(1'000'000, 'h'),
       "HTTP/1.1 431"},
      {"a handler that throws", Get("/throws"), "HTTP/1.1 500"},
      {"a handler that throws a non-exception", Get("/throws-int"), "HTTP/1.1 500"},
      {"a header no field can hold", Get("/huge-header"), "HTTP/1.1 500"},
      {"a cookie that would add attributes", Get("/bad-cookie"), "HTTP/1.1 500"},
      // Refused from the head, while the body is held open: nothing of it is read or stored.
      {"a multipart body where no upload is taken", UploadStart("/", 9'000'000) + burst,
       "HTTP/1.1 415"},
      {"a multipart body with 100-continue where no upload is taken",
       UploadStart("/", 9'000'000, continued), "HTTP/1.1 415"},
      {"a multipart body the head check refuses", UploadStart("/forbidden", 9'000'000) + burst,
       "HTTP/1.1 403"},
      {"a body the head check refuses",
       "POST /forbidden HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nabc", "HTTP/1.1 403"},
      {"a body with 100-continue the head check refuses",
       "POST /forbidden HTTP/1.1\r\nHost: x\r\n" + continued + "Content-Length: 1000\r\n\r\n",
       "HTTP/1.1 403"},
      {"a head check that throws", "POST /check-throws HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",
       "HTTP/1.1 500"},
      {"a body past the head check's cap",
       "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n", "HTTP/1.1 413"},
      {"a chunked body past the head check's cap",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" +
           std::string(100, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      // Cut for its rate, however it began.
      {"a body dripped", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n",
       "HTTP/1.1 408", "x"},
      {"a burst, then a trickle", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
       "HTTP/1.1 408", burst},
      {"a chunked body dripped", chunked + "3e8\r\n", "HTTP/1.1 408", "x"},
      {"a body dripped after 100-continue",
       "POST / HTTP/1.1\r\nHost: x\r\n" + continued + "Content-Length: 1000\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 408", "x"},
      {"an upload dripped", UploadStart("/upload", 9'000'000), "HTTP/1.1 408", "x"},
  };
  for (const auto& c : cases) {
    auto connection = Open("127.0.0.2", "");
    connection->Send(c.request);
    std::string answer;
    if (!c.then.empty()) {
      // A moment for the head to be read; should it take longer, the row only tests less.
      std::this_thread::sleep_for(300ms);
      connection->Send(c.then);
      // Far past the two windows it may take.
      for (int drops = 0; drops < 15; ++drops) {
        answer += connection->ReadUntilClosed(2s);
        if (!Final(answer).empty()) break;
        connection->Send("x");
      }
    } else {
      answer = connection->ReadUntilClosed(10s);
    }
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer.substr(0, 60);
    EXPECT_EQ(answer.find("fault"), std::string::npos) << c.what;
    // A refused request never reaches the handler.
    if (!Final(answer).starts_with("HTTP/1.1 200")) {
      EXPECT_EQ(answer.find("ok /"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(connection->ClosedWithin(1s)) << c.what;
    // While the client still holds its side open.
    EXPECT_EQ(StoredFiles(), 0u) << c.what;
    const auto [next, took] = Ask("127.0.0.3");
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200")) << "after " << c.what << ": " << next;
  }
}

// A connection that sends nothing is handed over late by the kernel, a second after its start;
// the head time still holds from its start. A busy machine only delays a close, never brings it
// forward: none may come before the head time, and the earliest of a few must come within the
// second that counting from the hand-over would add. They begin apart, so that one stall of the
// server does not hold them all back.
TEST_F(HttpServerLimitsTest, ASilentConnectionIsClosedAtTheHeadTime) {
  HttpServerLimits limits;
  limits.head_time = 2500ms;
  Start(limits);
  using Clock = std::chrono::steady_clock;
  struct Silent {
    Clock::time_point start;
    std::unique_ptr<RawConnection> connection;
    std::optional<std::chrono::milliseconds> lived;
  };
  std::vector<Silent> silent;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);
    silent.push_back({Clock::now(), Open("127.0.0.2", ""), std::nullopt});
  }
  ASSERT_TRUE(Eventually([&] {
    bool all = true;
    for (Silent& s : silent) {
      if (!s.lived && s.connection->Closed()) {
        s.lived = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - s.start);
      }
      all = all && s.lived;
    }
    return all;
  }));
  std::chrono::milliseconds earliest = std::chrono::milliseconds::max();
  for (const Silent& s : silent) {
    EXPECT_GE(*s.lived, limits.head_time - 100ms);
    earliest = std::min(earliest, *s.lived);
  }
  EXPECT_LT(earliest, limits.head_time + 900ms);
  EXPECT_TRUE(Ask("127.0.0.3").first.starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace platform
