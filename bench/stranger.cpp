// What a stranger on the home network can hold of the daemon's disk, memory and time: a real
// HTTP server on loopback with the toolkit mounted (one opened session) and the router's head
// check, beside the same server with those checks switched off as they were before them ("off":
// a head check that lets any body and any upload in at every path, no rate window for bodies, no
// disk budget for uploads).
//  1. Disk: 30 connections without a login each send a multipart body with a 9 MB file part to
//     POST /nothing-here, then a byte every 5 s: the temporary folder at its peak, and how long
//     the connections are held.
//  2. Memory: 4 parallel 14.7 MB flat JSON arrays posted to /ui/event with the session cookie
//     only, 4 with a wrong page token, 4 with the right one: the server's peak resident growth.
//     The clients run in a process of their own (this program, started with --post), so their
//     buffers are not counted. Before the checks the event handler also parsed the body before
//     it checked the token; a head check switched off cannot bring that back, so the "off" column
//     shows the body held, not the parse. The parse alone is measured in the last memory row.
//  3. Time: how long the server lets a body trickle: Content-Length 30 and a byte every 2 s, and
//     the session's own 9 MB upload (the one request that may now send so much) then a byte every
//     5 s. "Off" nothing cuts them: the first ends with its 30th byte, the second is given up
//     after 120 s.
//  4. Connections: 4 addresses each open 130 connections to the mobile pages' router that post a
//     wrong recovery address, whose answer is held back for 12 s; meanwhile a fifth address asks
//     for the login page 25 times. "Off" the router's held-answer allowance has no limits, as
//     before it (the share rule, always on, still makes room for the fifth).
//     Then 16 addresses x 4 post the same, within the allowance, and each sends a byte every 10 ms
//     while its answer is held (or, beside it, nothing), over HTTP and over HTTPS (a record of one
//     byte each): the server's CPU time while they wait, as a share of one core, and how many
//     answers still arrived. The clients run in a process of their own (this program, started
//     with --chatter), so their time is not counted.
//  5. Floods of slow clients from 5 addresses of the test LAN x 128, more than the server's 512
//     connections, opened together, their handshakes under way at once (one the server closes is
//     opened again a second later, or at once where a row says so): readers of the map script
//     (147 kB) at 2 kB/s through a small receive window, over HTTP and HTTPS; HTTPS readers with a
//     2 kB receive buffer that take a segment every 10 s; HTTPS slow heads; connections to the
//     HTTPS port that never begin their handshake; readers of a 300 kB file under public/ with the
//     server under a limit of 1024 open files. Meanwhile a sixth address asks for the toolkit's
//     style sheet over HTTP 25 times. A server as the daemon serves (the mobile pages' router and
//     the toolkit, HTTP and HTTPS) in a process of its own per column, its clients in another, so
//     that its memory is the server's alone: its peak growth and its peak of open descriptors. Each
//     row says what its "off" column switches off.
//  6. A page: from one more address of the test LAN, 12 requests of the toolkit's style sheet
//     over 6 connections at once, each closed after its answer, as a browser loads a page, while
//     strangers from many other addresses hold the server's places, 4 connections each in one
//     cheap state (lingering after an early answer, slow heads, handshakes never finished or
//     never begun, slow readers), each opened again as soon as it ends: over HTTPS from 32, 64
//     and 127 addresses, over HTTP from 128 and 252. How many were answered and in what time,
//     beside the same page with no flood.
// A request refused from its head is counted as held until the client reads the answer; the
// server then drops what still comes for as long as it keeps coming (the linger's limits).
// Run inside the test namespace: tests/support/netns-run build/bench/bench_stranger
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_setup.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "mobile/static_files.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/open_files.h"
#include "platform/outside_json.h"
#include "platform/process.h"
#include "resident_memory.h"
#include "support/lan.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"
#include "ui/platform_binding.h"
#include "ui/session_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::ResetPeak;
using bench::StatusMb;
using namespace std::chrono_literals;
using testsupport::RawConnection;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kStranger = "127.0.0.2";
constexpr std::size_t kMb = 1024 * 1024;  // the table's MB
constexpr std::size_t kFilePart = 9 * kMb;
constexpr std::size_t kArray = static_cast<std::size_t>(14.7 * kMb);
constexpr Clock::duration kGiveUp = 120s;
constexpr int kSlowReadersPort = 18198;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A page with nothing on it: the session's events are refused before any would reach it.
class EmptySession : public ui::Session {
 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<ui::Page>(); }
};

// One column of the table: a server on `port`, its checks on or off.
struct Column {
  int port;
  std::unique_ptr<platform::HttpServer> server;
};

platform::BodyAllowance AnyBody(const platform::HttpServerRequest&) {
  return {0, std::numeric_limits<std::size_t>::max(), true};
}

// The server of a column on `port`, or none when it cannot listen. Its router answers 404: what
// matters is what the head checks let through.
Column Serve(int port, ui::SessionHost& host, bool checked) {
  Column column{port, std::make_unique<platform::HttpServer>(
                          platform::ServerOptions{port, port + 1, ""},
                          [](const auto&, auto& response) { response.status = 404; }, kHost)};
  platform::HttpServer& server = *column.server;
  if (checked) {
    ui::MountToolkit(server, host);
    server.SetHeadCheck(mobile::RouterBodyAllowance);
  } else {
    // The toolkit's handler as MountToolkit gives it, behind a head check that takes anything.
    server.AddPrefixHandler(
        "/ui/",
        [&host](const platform::HttpServerRequest& request, platform::HttpServerResponse& res) {
          ui::HttpResponse answer;
          if (!host.Handle(ui::FromPlatform(request), answer)) answer.status = 404;
          if (answer.held)
            ui::HoldUntilAnswered(res, std::move(answer.held));
          else
            ui::ToPlatform(answer, res);
        },
        AnyBody);
    server.SetHeadCheck(AnyBody);
    platform::HttpServerLimits limits;
    limits.body_window = 24h;
    limits.upload_disk_per_address = std::numeric_limits<std::size_t>::max();
    limits.upload_disk_total = std::numeric_limits<std::size_t>::max();
    server.SetLimits(limits);
  }
  if (!server.Listen()) column.server.reset();
  return column;
}

// The status of an HTTP answer ("413"), "---" for none.
std::string StatusOf(const std::string& answer) {
  return answer.size() >= 12 ? answer.substr(9, 3) : "---";
}

// ---- memory ----------------------------------------------------------------------------------

std::string FlatArray() {
  std::string body = "[0";
  while (body.size() + 3 <= kArray) body += ",0";
  return body + "]";
}

// The client side: 4 posts of the array at once to /ui/event of `port`, with the session cookie
// and `token` ("-": none). Prints the answers' statuses.
int PostArrays(int port, const std::string& session, const std::string& token) {
  const std::string body = FlatArray();
  std::string head =
      "POST /ui/event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nCookie: lvsid=" +
      session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (token != "-") head += std::string(ui::kTokenHeader) + ": " + token + "\r\n";
  head += "\r\n";
  std::vector<std::string> statuses(4);
  std::vector<std::thread> posts;
  for (auto& status : statuses) {
    posts.emplace_back([&] {
      RawConnection connection(kHost, port);
      connection.Send(head);
      connection.Send(body);  // the server may close before it has all
      status = StatusOf(connection.ReadUntilClosed(30s));
    });
  }
  for (auto& post : posts) post.join();
  std::string all;
  for (const auto& status : statuses) all += status + " ";
  std::printf("%s\n", all.c_str());
  return 0;
}

// The server's peak growth while the clients post, and their answers.
std::string MemoryFigure(const Column& column, const std::string& session,
                         const std::string& token) {
  const double before = StatusMb("VmRSS:");
  ResetPeak();
  const platform::ProcessResult clients = platform::RunProcess(
      {"/proc/self/exe", "--post", std::to_string(column.port), session, token});
  const double grew = StatusMb("VmHWM:") - before;
  std::string answers = clients.output;
  while (!answers.empty() && (answers.back() == '\n' || answers.back() == ' ')) answers.pop_back();
  char text[96];
  std::snprintf(text, sizeof text, "%+.1f MB (%s)", grew, answers.c_str());
  return text;
}

// What the event handler did first before the checks: the array parsed with the depth limit
// alone. In this process, without a server.
double ParseGrowth() {
  const std::string body = FlatArray();
  const double before = StatusMb("VmRSS:");
  ResetPeak();
  {
    const auto parsed = platform::ParseOutsideJson<nlohmann::json>(
        body, false, platform::kMaxOutsideJsonDepth, std::numeric_limits<std::size_t>::max());
    if (parsed.size() < 2) return 0;
  }
  return StatusMb("VmHWM:") - before;
}

// ---- disk and time ---------------------------------------------------------------------------

// A request sent as a slow client sends it: its head and a burst at once, then one byte of its
// body every `every`.
struct Trickle {
  std::string start;
  std::size_t drip_bytes;
  Clock::duration every;
};

// How a trickled request ended: the answer's status ("" for none within kGiveUp, "closed" for a
// close without one) and when, counted from its connection.
struct Held {
  std::string status;
  double seconds = 0;
};

constexpr std::string_view kPartHead =
    "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
constexpr std::string_view kPartsEnd = "\r\n--b--\r\n";

// A multipart body whose file part is `burst` bytes sent at once and then `drip` more, one a time.
Trickle Upload(const std::string& target, const std::string& headers, std::size_t burst,
               std::size_t drip, Clock::duration every) {
  const std::size_t length = kPartHead.size() + burst + drip + kPartsEnd.size();
  return {"POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
              "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
              std::to_string(length) + "\r\n\r\n" + std::string(kPartHead) +
              std::string(burst, 'u'),
          drip, every};
}

// Plays `trickle` from `source` until the server answers or closes, or kGiveUp has passed. Adds
// one to `bursts` once its burst is sent.
Held Play(int port, const char* source, const Trickle& trickle, std::atomic<int>& bursts) {
  const auto start = Clock::now();
  RawConnection connection(kHost, port, source);
  connection.Send(trickle.start);
  ++bursts;
  std::size_t left = trickle.drip_bytes;
  while (Clock::now() - start < kGiveUp) {
    const auto wait = std::min(trickle.every, kGiveUp - (Clock::now() - start));
    const auto asked = Clock::now();
    const std::string answer =
        connection.ReadUntilClosed(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    if (!answer.empty()) return {StatusOf(answer), Seconds(Clock::now() - start)};
    // A close ends the wait at once; a wait that ran its course may end a moment early.
    if (Clock::now() - asked < wait - 50ms) return {"closed", Seconds(Clock::now() - start)};
    if (left > 0 && connection.Send("u")) --left;
  }
  return {"", Seconds(kGiveUp)};
}

// "408 after 20.1 s", "not cut within 120 s"; with a count each when there are several.
std::string Describe(const std::vector<Held>& ends) {
  std::map<std::string, std::pair<int, double>> by_status;  // count, latest
  for (const auto& end : ends) {
    auto& [count, latest] = by_status[end.status];
    ++count;
    latest = std::max(latest, end.seconds);
  }
  std::string text;
  for (const auto& [status, figure] : by_status) {
    char part[64];
    if (status.empty()) {
      std::snprintf(part, sizeof part, "not cut within %.0f s", Seconds(kGiveUp));
    } else {
      std::snprintf(part, sizeof part, "%s after %.1f s", status.c_str(), figure.second);
    }
    if (!text.empty()) text += ", ";
    if (ends.size() > 1) text += std::to_string(figure.first) + " x ";
    text += part;
  }
  return text;
}

// The largest of a figure sampled every 20 ms while it is watched.
class PeakWatch {
 public:
  explicit PeakWatch(std::function<std::uintmax_t()> sample)
      : thread_([this, sample = std::move(sample)] {
          while (!stop_) {
            peak_ = std::max<std::uintmax_t>(peak_, sample());
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~PeakWatch() { Stop(); }
  PeakWatch(const PeakWatch&) = delete;
  PeakWatch& operator=(const PeakWatch&) = delete;

  std::uintmax_t Peak() {
    Stop();
    return peak_;
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> stop_{false};
  std::atomic<std::uintmax_t> peak_{0};
  std::thread thread_;
};

// The entries of `folder` ("/proc/self/fd": the descriptors open), or the bytes of its files.
std::uintmax_t Entries(const std::filesystem::path& folder, bool bytes) {
  std::error_code ec;
  std::uintmax_t total = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto size = bytes ? it->file_size(ec) : 1;
    if (!ec) total += size;
    ec.clear();
  }
  return total;
}

// Trickled requests played at once, each on a thread of its own.
class Trickles {
 public:
  Trickles() = default;
  Trickles(const Trickles&) = delete;
  Trickles& operator=(const Trickles&) = delete;
  ~Trickles() { Ends(); }

  void Add(int port, const char* source, const Trickle& trickle, int count = 1) {
    for (int i = 0; i < count; ++i) {
      auto end = std::make_shared<Held>();
      ends_.push_back(end);
      threads_.emplace_back(
          [this, port, source, trickle, end] { *end = Play(port, source, trickle, bursts_); });
    }
  }
  // Waits until every burst is sent.
  void AwaitBursts() const {
    while (bursts_ < static_cast<int>(ends_.size())) std::this_thread::sleep_for(10ms);
  }
  // Waits for every request's end; their ends in the order they were added.
  std::vector<Held> Ends() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    std::vector<Held> ends;
    for (const auto& end : ends_) ends.push_back(*end);
    return ends;
  }

 private:
  std::vector<std::shared_ptr<Held>> ends_;
  std::vector<std::thread> threads_;
  std::atomic<int> bursts_{0};
};

// ---- connections -----------------------------------------------------------------------------

constexpr std::string_view kRecoveryBody = "recoveryemail=x%40y.z";

// A post of a recovery address the daemon does not know: its answer is held back.
std::string RefusedRecovery() {
  return "POST /login?recover=password HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(kRecoveryBody.size()) + "\r\n\r\n" + std::string(kRecoveryBody);
}

// The chatter's clients (this program, started with --chatter): 16 addresses x 4 post a refused
// recovery address to `port`, over HTTPS when `tls`, and each sends a byte every `every` ms (0:
// nothing; over HTTPS a record of one byte) until its answer comes. Prints how many were answered.
int ChatterClients(int port, int every, bool tls) {
  constexpr int kAddresses = 16;
  constexpr int kEach = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int address = 1; address <= kAddresses; ++address) {
    for (int i = 0; i < kEach; ++i) {
      clients.emplace_back([port, every, tls, address, &answered] {
        const auto chatter = [every, &answered](auto& connection) {
          connection.Send(RefusedRecovery());
          const auto step = std::chrono::milliseconds(every > 0 ? every : 1000);
          for (const auto end = Clock::now() + 60s; Clock::now() < end;) {
            // The answer, or the server's close, ends the wait at once.
            const std::string answer = connection.ReadUntilClosed(step);
            if (!answer.empty()) {
              answered += StatusOf(answer + connection.ReadUntilClosed(2s)) != "---";
              return;
            }
            if (every > 0 && !connection.Send("x")) return;
          }
        };
        const std::string source = "127.0.3." + std::to_string(address);
        if (tls) {
          testsupport::TlsConnection connection(kHost, port, source);
          chatter(connection);
        } else {
          RawConnection connection(kHost, port, source);
          chatter(connection);
        }
      });
    }
  }
  for (auto& client : clients) client.join();
  std::printf("%d of %d\n", answered.load(), kAddresses * kEach);
  return 0;
}

// The mobile pages' router served as the daemon serves it, its held-answer allowance on or off.
class RouterColumn {
 public:
  // HTTPS on port + 1 when a certificate is given.
  RouterColumn(int port, bool allowance, const std::string& certificate = "")
      : port_(port),
        context_(state_, mobile::MobileHooks{}),
        router_(context_),
        server_(platform::ServerOptions{port, port + 1, certificate}, std::ref(router_), kHost) {
    state_.AlarmXML = xml::Document::Parse(
        "<LumivantaAlarm><cams/><emails recovery=\"owner@example.org\"/></LumivantaAlarm>");
    if (!allowance) {
      const std::size_t any = std::numeric_limits<std::size_t>::max();
      context_.held_answers.SetLimits({.per_client = any, .total = any});
    }
    server_.SetHeadCheck(mobile::RouterBodyAllowance);
    listening_ = server_.Listen();
  }
  bool Listening() const { return listening_; }

  // The flood, then the fifth address's tries: how many were served, and what the flood got.
  std::string HeldRefusals() {
    const std::string refused = RefusedRecovery();
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int address = 1; address <= 4; ++address) {
      for (int i = 0; i < 130; ++i) {
        flood.push_back(
            std::make_unique<RawConnection>(kHost, port_, "127.0.1." + std::to_string(address)));
        flood.back()->Send(refused);
      }
    }
    std::this_thread::sleep_for(1s);
    int at_once = 0;
    for (auto& connection : flood) at_once += connection->ReadUntilClosed(5ms).empty() ? 0 : 1;
    constexpr int kTries = 25;
    int served = 0;
    for (int i = 0; i < kTries; ++i) {
      RawConnection fifth(kHost, port_, "127.0.2.1");
      fifth.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      served += StatusOf(fifth.ReadUntilClosed(2s)) == "200" ? 1 : 0;
      std::this_thread::sleep_for(300ms);
    }
    char text[96];
    std::snprintf(text, sizeof text, "%d of %d (%d of 520 answered at once)", served, kTries,
                  at_once);
    return text;
  }

  // The server's CPU share while the chatter clients of `every` wait, and what they got.
  std::string HeldChatter(std::chrono::milliseconds every, bool tls) const {
    const auto start = Clock::now();
    const auto cpu = testsupport::CpuTime();
    const platform::ProcessResult clients = platform::RunProcess(
        {"/proc/self/exe", "--chatter", std::to_string(tls ? port_ + 1 : port_),
         std::to_string(every.count()), tls ? "tls" : "plain"});
    const double share = Seconds(testsupport::CpuTime() - cpu) / Seconds(Clock::now() - start);
    std::string answered = clients.output;
    while (!answered.empty() && answered.back() == '\n') answered.pop_back();
    char text[96];
    std::snprintf(text, sizeof text, "%.1f %% of a core, %s answered", 100 * share,
                  answered.c_str());
    return text;
  }

 private:
  int port_;
  LumivantaModule::State state_;
  mobile::MobileContext context_;
  mobile::MobileRouter router_;
  platform::HttpServer server_;
  bool listening_ = false;
};

// ---- floods of slow clients -------------------------------------------------------------

// A server as the daemon serves: the mobile pages' router and the toolkit, over HTTP on `port` and
// HTTPS on the next, on the test LAN's side.
class AsTheDaemon {
 public:
  AsTheDaemon(int port, const std::filesystem::path& certificate,
              const platform::HttpServerLimits& limits)
      : context_(state_, mobile::MobileHooks{}),
        router_(context_),
        server_(platform::ServerOptions{port, port + 1, certificate.string()}, std::ref(router_),
                testsupport::SelfIp()) {
    ui::MountToolkit(server_, host_);
    server_.SetHeadCheck(mobile::RouterBodyAllowance);
    server_.SetLimits(limits);
  }
  bool Listen() { return server_.Listen(); }
  void Stop() { server_.Stop(); }

 private:
  LumivantaModule::State state_;
  mobile::MobileContext context_;
  mobile::MobileRouter router_;
  ui::SessionHost host_;
  platform::HttpServer server_;
};

// What a row's "off" column switches off.
enum class Switch {
  kNothing,      // the row has no "off" column
  kTlsCaps,      // HTTPS connections have no caps of their own, as before
  kDescriptors,  // each file answer holds its own descriptor, the caps are not fitted to the
                 // open-file limit and no spare descriptor is kept, as before
};

// A flood from 5 addresses of the test LAN x 128 places, more than the server's 512 connections;
// one the server closes is opened again a second later, or at once.
struct FloodRow {
  const char* what;
  const char* target;
  testsupport::SlowClients::Kind kind;
  bool tls;
  double rate;       // bytes a second
  std::size_t step;  // a reader takes its bytes in steps of this many (0: as they come)
  int window;        // the receive buffer asked for
  Switch off;
  bool open_files_limit;  // the server under a limit of 1024 open files, soft and hard
  bool at_once;           // one the server closes is opened again at once
};

using Kind = testsupport::SlowClients::Kind;
constexpr const char* kMapScript = "/ui/leaflet/leaflet.js";  // 147 kB
constexpr const char* kPublicFile = "/public/song.mp3";
constexpr std::size_t kPublicFileSize = 300 * 1000;
constexpr int kSegment = 1448;  // a TCP segment on the LAN

const FloodRow kFloods[] = {
    {"5 addresses x 128 slow readers of the map script", kMapScript, Kind::kReaders, false, 2048, 0,
     testsupport::kSmallWindow, Switch::kNothing, false, false},
    {"the same over HTTPS", kMapScript, Kind::kReaders, true, 2048, 0, testsupport::kSmallWindow,
     Switch::kNothing, false, false},
    {"5 x 128 HTTPS slow readers, 2 kB buffer, a segment per 10 s", kMapScript, Kind::kReaders,
     true, kSegment / 10.0, kSegment, 2048, Switch::kTlsCaps, false, false},
    {"the same, each opened again as soon as it is cut", kMapScript, Kind::kReaders, true,
     kSegment / 10.0, kSegment, 2048, Switch::kTlsCaps, false, true},
    {"5 x 128 HTTPS slow heads, a byte (record) a second", kMapScript, Kind::kHeads, true, 1, 0,
     testsupport::kSmallWindow, Switch::kTlsCaps, false, false},
    {"the same, each opened again as soon as it is cut", kMapScript, Kind::kHeads, true, 1, 0,
     testsupport::kSmallWindow, Switch::kTlsCaps, false, true},
    {"5 x 128 HTTPS handshakes never begun", "", Kind::kHeads, false, 1, 0,
     testsupport::kSmallWindow, Switch::kTlsCaps, false, false},
    {"5 x 128 slow readers of a 300 kB public file, 1024 open files", kPublicFile, Kind::kReaders,
     false, 2048, 0, testsupport::kSmallWindow, Switch::kDescriptors, true, false},
};

// The limits of a column: the server's own, or with what the row measures switched off.
platform::HttpServerLimits OffLimits(Switch off, bool on) {
  platform::HttpServerLimits limits;
  if (on) return limits;
  switch (off) {
    case Switch::kNothing:
      break;
    case Switch::kTlsCaps:
      limits.tls_connections_per_address = limits.connections_per_address;
      limits.tls_connections_total = limits.connections_total;
      break;
    case Switch::kDescriptors:
      limits.guard_descriptors = false;
      break;
  }
  return limits;
}

// What a flood row's clients saw.
struct FloodEnd {
  int served = -1;              // of the sixth address's 25 tries
  std::size_t connections = 0;  // the flood's, the first of each place's included
};

// The clients of a flood row: the flood, and meanwhile a sixth address asks for the toolkit's
// style sheet over HTTP 25 times.
FloodEnd FloodClients(const FloodRow& row, int port) {
  const std::string self = testsupport::SelfIp();
  const std::vector<std::string> lan = testsupport::LanIps();
  constexpr int kTries = 25;
  int served = 0;
  const std::string request = row.target[0] == '\0' ? ""
                                                    : std::string("GET ") + row.target +
                                                          " HTTP/1.1\r\nHost: " + self + "\r\n\r\n";
  const testsupport::SlowClients flood({.kind = row.kind,
                                        .host = self,
                                        .port = row.tls || request.empty() ? port + 1 : port,
                                        .sources = {lan.begin(), lan.begin() + 5},
                                        .per_source = 128,
                                        .request = request,
                                        .rate = row.rate,
                                        .step = row.step,
                                        .window = row.window,
                                        .tls = row.tls,
                                        .reopen = row.at_once ? 0s : 1s,
                                        .in_lan = true});
  flood.AwaitOpened();
  std::this_thread::sleep_for(2s);  // the last opened have their first answer's bytes
  for (int i = 0; i < kTries; ++i) {
    std::string answer;
    testsupport::InLan([&] {
      RawConnection connection(self, port, lan[5]);
      connection.Send("GET /ui/lv-ui.css HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
      answer = connection.ReadUntilClosed(2s);
    });
    served += StatusOf(answer) == "200";
    std::this_thread::sleep_for(300ms);
  }
  return {served, flood.Connections()};
}

// A flood row's column (this program, started with --flood): a server as the daemon serves (the
// mobile pages' router and the toolkit, over HTTP and HTTPS on the test LAN), its clients in a
// process of their own, so that the server's memory is counted alone. On the LAN, not on
// loopback: there a whole answer fits in the socket buffers at once, and no reader is slow to
// the server. Prints how many of the sixth address's tries were served, the server's peak
// growth, its peak of open descriptors and how many connections the flood made.
int Flood(const FloodRow& row, bool on) {
  if (!bench::PrepareLoadRun()) return 2;
  int ready[2];
  int result[2];
  if (::pipe(ready) != 0 || ::pipe(result) != 0) return 1;
  const pid_t clients = ::fork();
  if (clients == 0) {
    char go = 0;
    if (::read(ready[0], &go, 1) != 1) ::_exit(1);
    const FloodEnd end = FloodClients(row, kSlowReadersPort);
    ::_exit(::write(result[1], &end, sizeof end) == sizeof end ? 0 : 1);
  }
  const bench::BenchHome home("user-password");
  const testsupport::TempFolder folder;
  const std::filesystem::path certificate = testsupport::MakeServerCertificate(folder.Path());
  const std::filesystem::path public_folder = mobile::ServedFolder() / "public";
  std::filesystem::create_directories(public_folder);
  std::ofstream(public_folder / "song.mp3") << std::string(kPublicFileSize, 's');
  if (row.open_files_limit) {
    const rlimit files{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return 1;
  }
  platform::HttpServerLimits limits = OffLimits(row.off, on);
  // As the daemon does at start.
  if (row.open_files_limit && (on || row.off != Switch::kDescriptors)) {
    platform::FitToOpenFiles(limits, 1024);
  }
  const std::string self = testsupport::SelfIp();
  AsTheDaemon server(kSlowReadersPort, certificate, limits);
  if (!server.Listen()) return 1;
  testsupport::InLan([&] {  // the files read once, before the figure
    for (const char* target : {kMapScript, kPublicFile}) {
      RawConnection connection(self, kSlowReadersPort, testsupport::LanIps()[5]);
      connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: " + self + "\r\n\r\n");
      connection.ReadUntilClosed(2s);
    }
  });
  const double before = StatusMb("VmRSS:");
  ResetPeak();
  PeakWatch descriptors([] { return Entries("/proc/self/fd", false); });
  FloodEnd end;
  if (::write(ready[1], "g", 1) != 1 || ::read(result[0], &end, sizeof end) != sizeof end) end = {};
  ::waitpid(clients, nullptr, 0);
  const double grew = StatusMb("VmHWM:") - before;
  server.Stop();
  std::printf("%d of 25, %+.1f MB, %ju fds, %zu made\n", end.served, grew, descriptors.Peak(),
              end.connections);
  return 0;
}

// The figure of a --flood run.
std::string FloodFigure(std::size_t row, bool on) {
  if (!on && kFloods[row].off == Switch::kNothing) return "-";
  std::string figure =
      platform::RunProcess({"/proc/self/exe", "--flood", std::to_string(row), on ? "on" : "off"})
          .output;
  while (!figure.empty() && figure.back() == '\n') figure.pop_back();
  return figure.empty() ? "failed" : figure;
}

// ---- a page under floods ----------------------------------------------------------------

// A flood of strangers from `addresses` addresses of the test LAN, 4 connections each, in one
// cheap state (testsupport::CheapState), over HTTPS or HTTP.
struct PageRow {
  bool tls;
  int addresses;
  const char* state;
};

const PageRow kPageFloods[] = {
    {true, 32, "lingering-tls"}, {true, 32, "heads-tls"},      {true, 32, "stalled"},
    {true, 32, "silent"},        {true, 32, "readers-tls"},    {true, 64, "lingering-tls"},
    {true, 64, "heads-tls"},     {true, 64, "stalled"},        {true, 64, "silent"},
    {true, 64, "readers-tls"},   {true, 127, "lingering-tls"}, {true, 127, "heads-tls"},
    {true, 127, "stalled"},      {true, 127, "silent"},        {true, 127, "readers-tls"},
    {false, 128, "lingering"},   {false, 128, "heads"},        {false, 128, "silent"},
    {false, 128, "readers"},     {false, 252, "lingering"},    {false, 252, "heads"},
    {false, 252, "silent"},      {false, 252, "readers"},
};

constexpr int kPagePort = 18206;
constexpr int kStrangerConnections = 4;

// A page as a browser loads it from the test LAN, from the first of the hosts the simulated units'
// addresses give it (the strangers come from those after it, up to 10.77.0.254): 12 requests of the
// toolkit's style sheet over 6 connections at once, each closed after its answer. How many were
// answered, and in what time.
std::string LoadPage(bool tls) {
  constexpr int kRequests = 12;
  constexpr int kAtOnce = 6;
  const std::string self = testsupport::SelfIp();
  const std::string request = "GET /ui/lv-ui.css HTTP/1.1\r\nHost: " + self + "\r\n\r\n";
  std::atomic<int> next{0};
  std::atomic<int> answered{0};
  const auto start = Clock::now();
  std::vector<std::thread> connections;
  for (int i = 0; i < kAtOnce; ++i) {
    connections.emplace_back([&] {
      testsupport::InLan([&] {
        const auto ask = [&](auto& connection) {
          return connection.Send(request) ? connection.ReadUntilClosed(60s) : std::string();
        };
        while (next++ < kRequests) {
          std::string answer;
          if (tls) {
            testsupport::TlsConnection connection(self, kPagePort + 1, bench::SimUnitIp(0));
            answer = ask(connection);
          } else {
            RawConnection connection(self, kPagePort, bench::SimUnitIp(0));
            answer = ask(connection);
          }
          answered += StatusOf(answer) == "200";
        }
      });
    });
  }
  for (auto& connection : connections) connection.join();
  char text[64];
  std::snprintf(text, sizeof text, "%d of %d in %.2f s", answered.load(), kRequests,
                Seconds(Clock::now() - start));
  return text;
}

// A page row (this program, started with --page): a server as the daemon serves, the page loaded
// with no flood, then under the flood. Prints both.
int Page(const PageRow& row) {
  if (!bench::PrepareLoadRun()) return 2;
  const bench::BenchHome home("user-password");
  const testsupport::TempFolder folder;
  AsTheDaemon server(kPagePort, testsupport::MakeServerCertificate(folder.Path()), {});
  if (!server.Listen()) return 1;
  const std::string quiet = LoadPage(row.tls);
  auto flood = testsupport::CheapState(row.state);
  if (!flood) return 2;
  flood->host = testsupport::SelfIp();
  flood->port = row.tls ? kPagePort + 1 : kPagePort;
  for (int i = 1; i <= row.addresses; ++i) flood->sources.push_back(bench::SimUnitIp(i));
  flood->per_source = kStrangerConnections;
  flood->in_lan = true;
  std::string loaded;
  {
    const testsupport::SlowClients strangers(*flood);
    strangers.AwaitOpened();
    std::this_thread::sleep_for(3s);  // the flood settles into the server's places
    loaded = LoadPage(row.tls);
  }
  server.Stop();
  std::printf("%s|no flood: %s\n", loaded.c_str(), quiet.c_str());
  return 0;
}

void Row(const char* what, const std::string& now, const std::string& off) {
  std::printf("  %-62s %-40s %s\n", what, now.c_str(), off.c_str());
}

std::string Mb(double mb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", mb);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--post") {
    return PostArrays(std::atoi(argv[2]), argv[3], argv[4]);
  }
  if (argc == 5 && std::string_view(argv[1]) == "--chatter") {
    return ChatterClients(std::atoi(argv[2]), std::atoi(argv[3]),
                          std::string_view(argv[4]) == "tls");
  }
  if (argc == 3 && std::string_view(argv[1]) == "--page") {
    const std::size_t row = std::strtoul(argv[2], nullptr, 10);
    if (row >= std::size(kPageFloods)) return 2;
    return Page(kPageFloods[row]);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--flood") {
    const std::size_t row = std::strtoul(argv[2], nullptr, 10);
    if (row >= std::size(kFloods)) return 2;
    return Flood(kFloods[row], std::string_view(argv[3]) == "on");
  }
  if (!bench::PrepareLoadRun()) return 2;
  // Uploads go to a folder of the benchmark's own, where they are counted.
  const testsupport::TempFolder temporary;
  const testsupport::ScopedEnv tmpdir("TMPDIR", temporary.Path().c_str());

  ui::SessionHost host;
  std::shared_ptr<ui::Session> session;
  host.OpenSession(ui::HttpRequest{}, [&session] {
    session = std::make_shared<EmptySession>();
    return session;
  });
  Column now = Serve(18190, host, true);
  Column off = Serve(18192, host, false);
  if (!now.server || !off.server) return 1;

  // Memory first, while nothing else runs: the peak is the whole process's.
  const struct {
    const char* what;
    std::string token;
  } posts[] = {
      {"session cookie only", "-"},
      {"a wrong page token", "0123456789abcdef"},
      {"the right page token", session->PageToken()},
  };
  std::vector<std::pair<std::string, std::string>> memory;
  for (const auto& post : posts) {
    memory.emplace_back(MemoryFigure(now, session->Identifier(), post.token),
                        MemoryFigure(off, session->Identifier(), post.token));
  }
  const double parse = ParseGrowth();

  // Disk. Refused from the head, the flood ends at once; held, its peak is taken once its bursts
  // are in, and the time rows run beside the rest of its hold (they would add to the folder).
  const Trickle to_disk = Upload("/nothing-here", "", kFilePart, 1000, 5s);
  double now_peak = 0;
  std::vector<Held> now_flood;
  {
    PeakWatch watch([&] { return Entries(temporary.Path(), true); });
    Trickles flood;
    flood.Add(now.port, kStranger, to_disk, 30);
    now_flood = flood.Ends();
    std::this_thread::sleep_for(1s);
    now_peak = static_cast<double>(watch.Peak()) / kMb;
  }
  Trickles off_flood;
  double off_peak = 0;
  {
    PeakWatch watch([&] { return Entries(temporary.Path(), true); });
    off_flood.Add(off.port, kStranger, to_disk, 30);
    off_flood.AwaitBursts();
    std::this_thread::sleep_for(2s);  // what reached the server is written by now
    off_peak = static_cast<double>(watch.Peak()) / kMb;
  }

  // Time, both columns at once. The large body goes where one is taken: the session's upload.
  const Trickle small{
      "POST /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\n",
      30, 2s};
  const Trickle upload = Upload("/ui/event",
                                "Cookie: lvsid=" + session->Identifier() + "\r\n" +
                                    ui::kTokenHeader + ": " + session->PageToken() + "\r\n",
                                kFilePart, 1000, 5s);
  Trickles slow;
  for (const Column* column : {&now, &off}) {
    slow.Add(column->port, kStranger, small);
    slow.Add(column->port, kHost, upload);
  }
  const std::vector<Held> times = slow.Ends();
  const std::vector<Held> off_held = off_flood.Ends();

  // Connections, one column after the other, each on a router of its own.
  const bench::BenchHome home("user-password");
  std::string held_now;
  std::string held_off;
  for (const bool allowance : {true, false}) {
    RouterColumn column(allowance ? 18194 : 18196, allowance);
    if (!column.Listening()) return 1;
    (allowance ? held_now : held_off) = column.HeldRefusals();
  }
  std::string chatter[2];  // over HTTP, over HTTPS
  std::string silent[2];
  {
    const testsupport::TempFolder folder;
    const RouterColumn column(18202, true,
                              testsupport::MakeServerCertificate(folder.Path()).string());
    if (!column.Listening()) return 1;
    for (const bool tls : {false, true}) {
      chatter[tls] = column.HeldChatter(10ms, tls);
      silent[tls] = column.HeldChatter(0ms, tls);
    }
  }

  std::vector<std::pair<std::string, std::string>> floods;
  for (std::size_t row = 0; row < std::size(kFloods); ++row)
    floods.emplace_back(FloodFigure(row, true), FloodFigure(row, false));

  // Every host of the test LAN's /24 for the page rows' strangers.
  if (!bench::AddSimUnitAddresses(253)) return 1;
  std::vector<std::pair<std::string, std::string>> pages;
  for (std::size_t row = 0; row < std::size(kPageFloods); ++row) {
    std::string figure =
        platform::RunProcess({"/proc/self/exe", "--page", std::to_string(row)}).output;
    while (!figure.empty() && figure.back() == '\n') figure.pop_back();
    const auto bar = figure.find('|');
    pages.emplace_back(bar == std::string::npos ? "failed" : figure.substr(0, bar),
                       bar == std::string::npos ? "" : figure.substr(bar + 1));
  }

  std::printf("%-64s %-40s %s\n", "", "now", "off (checks as before)");
  std::printf("1. disk: 30 x 9 MB file part to POST /nothing-here, no login, a byte every 5 s\n");
  Row("temporary folder at its peak", Mb(now_peak), Mb(off_peak));
  Row("connections held", Describe(now_flood), Describe(off_held));
  std::printf("2. memory: 4 parallel 14.7 MB JSON arrays to /ui/event, the server's peak growth\n");
  for (std::size_t i = 0; i < memory.size(); ++i) {
    Row(posts[i].what, memory[i].first, memory[i].second);
  }
  // Beyond what the "off" server holds: the old handler parsed the body before the token check.
  char parsed[32];
  std::snprintf(parsed, sizeof parsed, "%+.1f MB", parse);
  Row("one array parsed as before the checks (no server)", "not parsed", parsed);
  std::printf("3. time: until the server cuts a trickled body\n");
  Row("Content-Length 30, a byte every 2 s", Describe({times[0]}), Describe({times[2]}));
  Row("the session's 9 MB upload, then a byte every 5 s", Describe({times[1]}),
      Describe({times[3]}));
  std::printf("(404: the body arrived whole and was answered, not cut)\n");
  std::printf("4. connections: the login page from a fifth address while others hold answers\n");
  Row("4 addresses x 130 held refusals: another address served", held_now, held_off);
  Row("16 x 4 held refusals, a byte every 10 ms: the server's CPU", chatter[false],
      "(no byte: " + silent[false] + ")");
  Row("the same over HTTPS, a record of a byte every 10 ms", chatter[true],
      "(no record: " + silent[true] + ")");
  std::printf(
      "5. floods of slow clients: another address served, the server's peak memory growth and "
      "descriptors, the connections the flood made\n");
  for (std::size_t row = 0; row < std::size(kFloods); ++row) {
    static constexpr const char* kOff[] = {"nothing", "the HTTPS caps", "open-file fixes"};
    Row(kFloods[row].what, floods[row].first,
        floods[row].second + " (off: " + kOff[static_cast<int>(kFloods[row].off)] + ")");
  }
  std::printf(
      "6. a page from one more address (6 connections at once, 12 requests of the style sheet) "
      "under floods of 4 connections an address, each opened again as soon as it ends: answered, "
      "and the time\n");
  for (std::size_t row = 0; row < std::size(kPageFloods); ++row) {
    const PageRow& flood = kPageFloods[row];
    char what[96];
    std::snprintf(what, sizeof what, "%s from %d addresses, %s", flood.tls ? "HTTPS" : "HTTP",
                  flood.addresses, flood.state);
    Row(what, pages[row].first, pages[row].second);
  }
  now.server->Stop();
  off.server->Stop();
  return 0;
}
