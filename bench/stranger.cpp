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
//     before it.
//  5. Slow readers: 5 addresses of the test LAN each ask 128 times at once for the map script
//     (147 kB) and read it at 2 kB/s through a small receive window, more than the server's 512
//     connections; one the server closes asks again a second later. Meanwhile a sixth address
//     asks for the toolkit's style sheet 25 times, and the server's resident memory is taken at
//     its peak. A server in a process of its own per column, the toolkit mounted; "off" only the
//     share rule is off (a full server makes room by closing idle connections alone, as before).
// A request refused from its head is counted as held until the client reads the answer; the
// server then drops what still comes for at most 2 s before it closes.
// Run inside the test namespace: tests/support/netns-run build/bench/bench_stranger
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "platform/http_server.h"
#include "platform/outside_json.h"
#include "platform/process.h"
#include "resident_memory.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/temp_folder.h"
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

// The bytes of the files in `folder` at their peak while it is watched.
class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path folder)
      : thread_([this, folder = std::move(folder)] {
          while (!stop_) {
            std::error_code ec;
            std::uintmax_t bytes = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
              const auto size = entry.file_size(ec);
              if (!ec) bytes += size;
            }
            peak_ = std::max<std::uintmax_t>(peak_, bytes);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~FolderWatch() { Stop(); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  double PeakMb() {
    Stop();
    return static_cast<double>(peak_) / kMb;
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

// The mobile pages' router served as the daemon serves it, its held-answer allowance on or off.
class RouterColumn {
 public:
  RouterColumn(int port, bool allowance)
      : port_(port),
        context_(state_, mobile::MobileHooks{}),
        router_(context_),
        server_(platform::ServerOptions{port, port + 1, ""}, std::ref(router_), kHost) {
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
    const std::string body = "recoveryemail=x%40y.z";
    const std::string refused =
        "POST /login?recover=password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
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

 private:
  int port_;
  LumivantaModule::State state_;
  mobile::MobileContext context_;
  mobile::MobileRouter router_;
  platform::HttpServer server_;
  bool listening_ = false;
};

// ---- slow readers ----------------------------------------------------------------------------

// The toolkit served on the test LAN as the daemon serves it, the share rule on or off, in a
// process of its own (this program, started with --slow-readers), so that its memory is the
// server's and the flood's alone: the flood, and meanwhile a sixth address's tries. Prints how
// many were served and the peak growth. On the LAN, not on loopback: there a whole answer fits in
// the socket buffers at once, and no reader is slow to the server.
int SlowReaders(bool share) {
  if (!bench::PrepareLoadRun()) return 2;
  ui::SessionHost host;
  const std::string self = testsupport::SelfIp();
  platform::HttpServer server(
      platform::ServerOptions{kSlowReadersPort, kSlowReadersPort + 1, ""},
      [](const auto&, auto& response) { response.status = 404; }, self);
  ui::MountToolkit(server, host);
  server.SetHeadCheck(mobile::RouterBodyAllowance);
  platform::HttpServerLimits limits;
  limits.share_when_full = share;
  server.SetLimits(limits);
  if (!server.Listen()) return 1;
  const std::vector<std::string> lan = testsupport::LanIps();
  const std::string get = "GET /ui/leaflet/leaflet.js HTTP/1.1\r\nHost: " + self + "\r\n\r\n";
  // An exchange from the LAN address `source`: the answer's status.
  const auto ask = [&](const std::string& source, const std::string& request) {
    std::string answer;
    testsupport::InLan([&] {
      RawConnection connection(self, kSlowReadersPort, source);
      connection.Send(request);
      answer = connection.ReadUntilClosed(2s);
    });
    return StatusOf(answer);
  };
  ask(lan[5], get);  // the file read once, before the figure
  const double before = StatusMb("VmRSS:");
  ResetPeak();
  constexpr int kTries = 25;
  int served = 0;
  {
    const testsupport::SlowClients flood({.host = self,
                                          .port = kSlowReadersPort,
                                          .sources = {lan.begin(), lan.begin() + 5},
                                          .per_source = 128,
                                          .request = get,
                                          .rate = 2048,
                                          .in_lan = true});
    flood.AwaitOpened();
    for (int i = 0; i < kTries; ++i) {
      served += ask(lan[5], "GET /ui/lv-ui.css HTTP/1.1\r\nHost: " + self + "\r\n\r\n") == "200";
      std::this_thread::sleep_for(300ms);
    }
  }
  const double grew = StatusMb("VmHWM:") - before;
  server.Stop();
  std::printf("%d of %d, %+.1f MB\n", served, kTries, grew);
  return 0;
}

// The figure of a --slow-readers run, the share rule on or off.
std::string SlowReadersFigure(bool share) {
  std::string figure =
      platform::RunProcess({"/proc/self/exe", "--slow-readers", share ? "on" : "off"}).output;
  while (!figure.empty() && figure.back() == '\n') figure.pop_back();
  return figure.empty() ? "failed" : figure;
}

void Row(const char* what, const std::string& now, const std::string& off) {
  std::printf("  %-58s %-36s %s\n", what, now.c_str(), off.c_str());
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
  if (argc == 3 && std::string_view(argv[1]) == "--slow-readers") {
    return SlowReaders(std::string_view(argv[2]) == "on");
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
    FolderWatch watch(temporary.Path());
    Trickles flood;
    flood.Add(now.port, kStranger, to_disk, 30);
    now_flood = flood.Ends();
    std::this_thread::sleep_for(1s);
    now_peak = watch.PeakMb();
  }
  Trickles off_flood;
  double off_peak = 0;
  {
    FolderWatch watch(temporary.Path());
    off_flood.Add(off.port, kStranger, to_disk, 30);
    off_flood.AwaitBursts();
    std::this_thread::sleep_for(2s);  // what reached the server is written by now
    off_peak = watch.PeakMb();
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

  const std::string slow_now = SlowReadersFigure(true);
  const std::string slow_off = SlowReadersFigure(false);

  std::printf("%-60s %-36s %s\n", "", "now", "off (checks as before)");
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
  std::printf("5. slow readers: another address served, and the server's peak memory growth\n");
  Row("5 addresses x 128 slow readers of the map script", slow_now, slow_off);
  now.server->Stop();
  off.server->Stop();
  return 0;
}
