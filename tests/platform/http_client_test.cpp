/*
 * Drives the HTTP client against a local server whose routes each play one kind of peer:
 * challenging, echoing, stalling, endless or oversized. The fixture registers the routes and then
 * starts the server, and the tests build a request, fetch it and check the outcome, the body and
 * any file. Handlers that hold an answer back wait on a shared flag and condition variable until
 * ReleaseStalledAnswers sets the flag or ten seconds pass. Blocking, unlocked and asynchronous
 * fetches are covered, the last two also for how they treat the module lock and the event loop.
 * The TLS test runs a server of its own with a test certificate.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/digest_auth.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;

// Every byte value, so a file or body that is treated as text shows it.
std::string AllBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // As 7 is odd, each full block of 256 bytes holds every value once, and i / 256 shifts each
  // block by one so that neighbours differ: byte 0 is 0, byte 256 is 1793 & 0xff = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with expected content also
// catches a missing file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = server_.Server();
    server.Get("/basic", [](const httplib::Request& req, httplib::Response& res) {
      // "camera:pa:ss" in base 64: the password holds a colon.
      if (req.get_header_value("Authorization") == "Basic Y2FtZXJhOnBhOnNz") {
        res.set_content("basic ok", "text/plain");
      } else {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"cam\"");
        res.set_content("denied", "text/plain");
      }
    });
    // The first request carries no matching answer and gets the challenge; the client has to
    // repeat it with a digest computed from this realm and nonce.
    server.Get("/digest", [](const httplib::Request& req, httplib::Response& res) {
      if (testsupport::DigestAnswerMatches(req, "camera", "pa:ss", "cam", "n0nce")) {
        res.set_content("digest ok", "text/plain");
      } else {
        res.status = 401;
        res.set_content("denied", "text/plain");  // must not end up before a granted answer
        res.set_header("WWW-Authenticate",
                       "Digest realm=\"cam\", qop=\"auth\", nonce=\"n0nce\", algorithm=MD5");
      }
    });
    // The body comes back unchanged, and the method and content type return as headers. "(none)"
    // tells a missing type from an empty one.
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Content-Type", req.has_header("Content-Type")
                                           ? req.get_header_value("Content-Type")
                                           : "(none)");
      res.set_header("X-Method", req.method);
      res.set_content(req.body, "application/octet-stream");
    });
    server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Content-Type", req.has_header("Content-Type")
                                           ? req.get_header_value("Content-Type")
                                           : "(none)");
      res.set_header("X-Method", req.method);
      res.set_content(req.body, "application/octet-stream");
    });
    server.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(AllBytes(70000), "image/jpeg");
    });
    // A peer that never stops answering: chunks until the client goes away.
    server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      testsupport::AnswerEndlessly(res);
    });
    // A peer that sends far past any cap, then holds its answer open without ending it.
    server.Get("/flood-then-hold", [this](const httplib::Request&, httplib::Response& res) {
      // The server calls the provider again and again for one answer. The count lives in the
      // mutable lambda, so it carries over between calls: 128 chunks of 16 KiB make up kFlood.
      res.set_chunked_content_provider(
          "text/plain",
          [this, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            if (sent < kFlood) {
              const std::string chunk(16 * 1024, 'f');
              sent += chunk.size();
              return sink.write(chunk.data(), chunk.size());
            }
            // Until done is called the chunked answer has no end, so the client sees an open
            // connection with no more data.
            std::unique_lock<std::mutex> lock(stall_mutex_);
            stall_released_.wait_for(lock, 10s, [this] { return released_; });
            sink.done();
            return true;
          });
    });
    server.Get("/past-default-cap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kDefaultMaxAnswerSize + 1, 'x'), "text/plain");
    });
    server.Get("/long-head", [](const httplib::Request&, httplib::Response& res) {
      // A filler line with a three-digit index takes 40 bytes: 9 for the name, 3 digits, 2 for
      // colon and space, 24 for the value and 2 for the line end. The lines thus add up to about
      // kMaxAnswerHeadSize, while the body stays tiny.
      for (int i = 0; i * 40 <= static_cast<int>(kMaxAnswerHeadSize); ++i)
        res.set_header("X-Filler-" + std::to_string(i), std::string(24, 'h'));
      res.set_content("short", "text/plain");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such picture", "text/plain");
    });
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test can tell that its request has reached the server.
      ++stalled_;
      std::unique_lock<std::mutex> lock(stall_mutex_);
      // The flag is part of the condition, so a release that came before this wait is not missed.
      stall_released_.wait_for(lock, 10s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    server.Get("/locked", [](const httplib::Request&, httplib::Response& res) {
      ModuleLock lock;  // blocks while a client holds the module lock across its wait
      res.set_content("got the lock", "text/plain");
    });
    server_.Start();
  }

  // Frees handlers still waiting, which would otherwise sit out their ten seconds.
  void TearDown() override { ReleaseStalledAnswers(); }

  void ReleaseStalledAnswers() {
    {
      // Setting the flag under the mutex keeps it from falling between a waiter's check and its
      // sleep, where the notification would be lost.
      std::lock_guard<std::mutex> guard(stall_mutex_);
      released_ = true;
    }
    stall_released_.notify_all();
  }

  // A starting point for requests of any method: tests change the method, body or limits
  // afterwards.
  HttpRequest Get(const std::string& path) {
    HttpRequest request;
    request.url = server_.BaseUrl() + path;
    request.time_limit = 5s;
    return request;
  }

  static constexpr std::size_t kFlood = 2 * 1024 * 1024;  // what /flood-then-hold sends first

  HttpTestServer server_;
  std::mutex stall_mutex_;
  std::condition_variable stall_released_;
  // Guarded by stall_mutex_. Once true it stays true, so a stall route reached after the release
  // answers at once.
  bool released_ = false;
  std::atomic<int> stalled_{0};
};

TEST_F(HttpClientTest, StalledAnswerEndsWithAnErrorWithinTheTimeLimit) {
  HttpRequest request = Get("/stall");
  request.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse response = HttpFetch(request);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(response.ok);
  EXPECT_FALSE(response.error.empty());
  EXPECT_TRUE(response.body.empty());
  // The lower bound rules out an immediate failure such as a refused connection. The upper one
  // leaves a second of slack and is still far below the ten seconds the handler would wait.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1300ms);
}

TEST_F(HttpClientTest, AnswersBasicAndDigestChallenges) {
  struct Case {
    const char* path;
    const char* password;
    long status;
    const char* body;
  };
  for (const Case& c :
       {Case{"/basic", "pa:ss", 200, "basic ok"}, Case{"/basic", "pa:sx", 401, "denied"},
        Case{"/digest", "pa:ss", 200, "digest ok"}, Case{"/digest", "wrong", 401, "denied"}}) {
    SCOPED_TRACE(std::string(c.path) + " " + c.password);
    HttpRequest request = Get(c.path);
    request.user = "camera";
    request.password = c.password;
    const HttpResponse response = HttpFetch(request);
    EXPECT_TRUE(response.ok) << response.error;  // an error status is still an answer
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
  // Without credentials the challenge is the answer.
  const HttpResponse anonymous = HttpFetch(Get("/digest"));
  EXPECT_EQ(anonymous.status, 401);
  // The server sent the name as "WWW-Authenticate", so this also shows that header lookup ignores
  // case.
  EXPECT_NE(anonymous.Header("www-authenticate").find("Digest"), std::string::npos);
}

TEST_F(HttpClientTest, FormFieldsAreUrlEncodedAndDecodeBackExactly) {
  HttpRequest request = Get("/echo");
  request.method = "POST";
  // The value is full of characters with a meaning in forms. A bare "+" would decode to a space, a
  // bare "&" would start a new field, and "%41" would turn into "A" if its percent sign were not
  // encoded.
  request.form = {{"data", R"({"mac":"00:1a","v":[1,2]} & more=yes+no %41)"},
                  {"x y", "caf\xc3\xa9\r\nline"}};
  const HttpResponse response = HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.Header("X-Content-Type"), "application/x-www-form-urlencoded");
  httplib::Params decoded;
  httplib::detail::parse_query_text(response.body, decoded);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded.find("data")->second, request.form[0].second);
  EXPECT_EQ(decoded.find("x y")->second, request.form[1].second);
  // The search starts behind the first "=", and the first hit must be the "&" that ends the field.
  // A bare space, "=", "+" or line end in the first value would be found earlier.
  EXPECT_EQ(response.body.find_first_of(" &=+\r\n", response.body.find('=') + 1),
            response.body.find('&'));
}

TEST_F(HttpClientTest, BodyWithoutContentTypeGoesWithoutOneAndMethodsAreKept) {
  HttpRequest request = Get("/echo");
  request.method = "PUT";
  request.body = R"({"on": false, "transitiontime": 4})";
  HttpResponse response = HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.Header("X-Method"), "PUT");
  // For post data curl adds a form content type by itself, so a body whose type the caller did not
  // give must go out without that label.
  EXPECT_EQ(response.Header("X-Content-Type"), "(none)");
  EXPECT_EQ(response.body, request.body);

  request.method = "POST";
  request.headers = {{"Content-Type", "application/xml; charset='UTF-8'"}};
  request.body = AllBytes(5000);  // larger than curl's "Expect: 100-continue" threshold
  response = HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.Header("X-Content-Type"), "application/xml; charset='UTF-8'");
  EXPECT_EQ(response.body, request.body);
}

TEST_F(HttpClientTest, AnswerGoesIntoTheFileOnlyWhenItArrived) {
  testsupport::TempFolder folder;
  const auto picture = folder.Path() / "20260101120000-1.jpg";
  HttpRequest request = Get("/bytes");
  request.output_file = picture;
  HttpResponse response = HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  // With an output file the bytes go there only, and the body in the result stays empty.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(ReadFile(picture), AllBytes(70000));

  // An error page is an answer too.
  request.url = server_.BaseUrl() + "/missing";
  request.output_file = folder.Path() / "missing.jpg";
  response = HttpFetch(request);
  EXPECT_TRUE(response.ok);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(ReadFile(request.output_file), "no such picture");

  // A failed transfer leaves no file, not even a partial one.
  request.url = server_.BaseUrl() + "/stall";
  request.time_limit = 200ms;
  request.output_file = folder.Path() / "stalled.jpg";
  response = HttpFetch(request);
  EXPECT_FALSE(response.ok);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, hence the sort. Comparing the whole listing also catches a
  // partial file under some other name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"20260101120000-1.jpg", "missing.jpg"}));

  // A file that cannot be made: the request still goes out, and the result says so.
  request = Get("/bytes");
  request.output_file = folder.Path() / "no-such-folder" / "x.jpg";
  response = HttpFetch(request);
  EXPECT_FALSE(response.ok);
  // The status is that of the answer although the fetch failed, so callers have to test ok and not
  // the status alone.
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.error.find("cannot write"), std::string::npos);
}

// Past its cap an answer fails as a silent peer's does: no body, no file, an error.
TEST_F(HttpClientTest, AnswerLargerThanTheCapFails) {
  const struct {
    const char* path;
    std::size_t cap;  // 0: the default
    bool ok;
  } cases[] = {
      {"/bytes", 1000, false},  // the announced length is past the cap
      {"/bytes", 70000, true},  {"/bytes", 0, true}, {"/past-default-cap", 0, false},
      {"/endless", 0, false},  // no length announced: cut off once past the cap
      {"/long-head", 0, false},
  };
  testsupport::TempFolder folder;
  for (const auto& c : cases) {
    for (const bool into_file : {false, true}) {
      SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap) +
                   (into_file ? " into a file" : ""));
      HttpRequest request = Get(c.path);
      // A cap of 0 in the table leaves the request's own default in place.
      if (c.cap) request.max_answer_size = c.cap;
      const std::filesystem::path file = folder.Path() / "answer";
      if (into_file) request.output_file = file;
      const HttpResponse response = HttpFetch(request);
      EXPECT_EQ(response.ok, c.ok);
      EXPECT_EQ(std::filesystem::exists(file), into_file && c.ok);
      if (!c.ok) {
        EXPECT_TRUE(response.body.empty());
        EXPECT_FALSE(response.error.empty());
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));  // no part file left either
      }
      // The next case expects an empty folder when it fails, so a file from a successful case must
      // not stay.
      std::filesystem::remove(file);
    }
  }
}

// Into a file, an answer without a length is cut at the cap as it is in memory: its part file
// never grows past the cap while the peer goes on, and the request ends there, not at its time
// limit or at the peer's end.
TEST_F(HttpClientTest, AnAnswerIntoAFileStopsAtTheCap) {
  constexpr std::size_t kCap = 64 * 1024;
  constexpr std::size_t kPiece = 16 * 1024;  // the most curl hands over at once
  testsupport::TempFolder folder;
  HttpRequest request = Get("/flood-then-hold");
  request.max_answer_size = kCap;
  // Longer than the 30 seconds waited below, so an end seen in that time cannot come from the time
  // limit.
  request.time_limit = 60s;
  request.output_file = folder.Path() / "answer";
  // The fetch needs a thread of its own so that this one can watch the folder meanwhile. A
  // deferred launch would not begin before get.
  auto fetched = std::async(std::launch::async, [&] { return HttpFetch(request); });
  std::uintmax_t largest = 0;  // the largest file seen in the folder
  // The part file's name is not assumed, so every entry is measured. One may vanish between
  // listing and measuring, which the error code absorbs. Watching stops when the fetch ends or a
  // file passes 64 + 16 = 80 KiB.
  const auto ended_or_past_cap = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      std::error_code gone;
      const std::uintmax_t size = std::filesystem::file_size(entry.path(), gone);
      if (!gone) largest = std::max(largest, size);
    }
    return fetched.wait_for(0s) == std::future_status::ready || largest > kCap + kPiece;
  };
  WaitUntil(ended_or_past_cap, 30s);
  // Sampled before the release, since after it the peer ends its answer and the fetch would finish
  // in any case.
  const bool ended_while_held = fetched.wait_for(0s) == std::future_status::ready;
  ReleaseStalledAnswers();
  const HttpResponse response = fetched.get();
  EXPECT_TRUE(ended_while_held);
  EXPECT_LE(largest, kCap + kPiece);
  EXPECT_FALSE(response.ok);
  EXPECT_NE(response.error.find("larger"), std::string::npos) << response.error;
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(HttpClientTest, RefusedConnectionAndOtherSchemesAreErrors) {
  // Curl can read file URLs itself, so without a check of the scheme the second one could return a
  // local file as its body.
  for (const char* url : {"http://127.0.0.1:1/", "file:///etc/hostname", "not a url"}) {
    HttpRequest request;
    request.url = url;
    request.time_limit = 2s;
    const HttpResponse response = HttpFetch(request);
    EXPECT_FALSE(response.ok) << url;
    EXPECT_FALSE(response.error.empty()) << url;
    EXPECT_TRUE(response.body.empty()) << url;
  }
}

TEST_F(HttpClientTest, UnlockedFetchLetsOtherHandlersTakeTheLock) {
  ModuleLock lock;
  // The handler takes the same lock on a server thread, so it can answer only if the fetch gives
  // the lock up while waiting. If it did not, the request would run into its five-second limit and
  // the test would fail, not hang. On return the caller must hold the lock again.
  const HttpResponse response = HttpFetchUnlocked(Get("/locked"));
  EXPECT_TRUE(ModuleLock::HeldByThisThread());
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "got the lock");
}

TEST_F(HttpClientTest, AsyncCompletionRunsOnTheLoopUnderTheModuleLock) {
  EventLoop loop;
  loop.Start();
  std::promise<void> finished;
  std::atomic<bool> locked{false};
  std::thread::id completion_thread;
  HttpResponse seen;
  {
    ModuleLock lock;  // the caller may hold the lock: the request must not wait for it
    HttpFetchAsync(loop, Get("/locked"), [&](HttpResponse response) {
      locked = ModuleLock::HeldByThisThread();
      completion_thread = std::this_thread::get_id();
      seen = std::move(response);
      // This comes last: the test thread reads the plain variables above once the future is ready,
      // and that hand-over is what makes the writes visible to it.
      finished.set_value();
    });
  }
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(locked);
  EXPECT_NE(completion_thread, std::this_thread::get_id());
  EXPECT_TRUE(seen.ok) << seen.error;
  EXPECT_EQ(seen.body, "got the lock");
}

TEST_F(HttpClientTest, StalledAsyncRequestsDoNotHoldUpOthers) {
  EventLoop loop;
  loop.Start();
  std::atomic<int> failed{0}, answered{0};
  for (int i = 0; i < 6; ++i) {
    HttpRequest stalled = Get("/stall");
    stalled.time_limit = 3s;
    HttpFetchAsync(loop, stalled, [&](HttpResponse r) { failed += r.ok ? 0 : 1; });
  }
  HttpFetchAsync(loop, Get("/bytes"), [&](HttpResponse r) { answered += r.ok ? 1 : 0; });
  // The quick answer arrives while every stalled request is still waiting for its limit.
  EXPECT_TRUE(WaitUntil([&] { return answered == 1; }, 2500ms));
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(WaitUntil([&] { return failed == 6; }, 10s));
}

// A transfer still running when its loop ends (the daemon shutting down) must not reach into the
// loop that is gone: its answer is dropped with the completion.
TEST_F(HttpClientTest, AnAnswerArrivingAfterItsLoopEndedIsDropped) {
  // The token shows when the completion is destroyed. Moving it into the lambda leaves no owner
  // here, so the weak pointer expires once the last copy of the completion is gone.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> completion_alive = token;
  std::atomic<bool> ran{false};
  {
    EventLoop loop;
    loop.Start();
    HttpFetchAsync(loop, Get("/stall"),
                   [&ran, token = std::move(token)](HttpResponse) { ran = true; });
    // The request must have reached the server before the loop ends; otherwise no transfer would
    // be under way to outlive it.
    ASSERT_TRUE(WaitUntil([&] { return stalled_ == 1; }, 5s));
  }
  ReleaseStalledAnswers();
  // Waiting for the completion to be gone makes the next check meaningful: right after the
  // release, ran would be false even if the completion were still to come.
  EXPECT_TRUE(WaitUntil([&] { return completion_alive.expired(); }, 10s));
  EXPECT_FALSE(ran);
}

TEST(HttpClientTls, CertificatesAreCheckedUnlessSwitchedOffForTheRequest) {
  testsupport::TempFolder folder;
  HttpTestServer server(testsupport::MakeTestCertificate(folder.Path()));
  server.Server().Get("/snapshot", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("jpeg", "image/jpeg");
  });
  server.Start();
  HttpRequest request;
  request.url = server.BaseUrl() + "/snapshot";
  // Both outcomes are the peer's answer to the handshake: a time limit reached is neither.
  request.time_limit = testsupport::kEventLimit;
  HttpResponse response = HttpFetch(request);
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.body.empty());
  // The text of the error separates a rejected certificate from a connection that failed for
  // another reason.
  EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;

  // Only this switch changes between the two fetches, so the success that follows ties the first
  // failure to the certificate check.
  request.verify_certificates = false;
  response = HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "jpeg");
}

}  // namespace
}  // namespace platform
