// The HTTP front under hostile clients, and beside the former design: a pool of 64 threads, one
// per connection, whose holds park their thread (played here by a thread-pool server running the
// same router and finishing each hold on its own thread).
//  1. Throughput of the menu page and the light-settings switch URL, both servers side by side
//     (wrk, 8 connections, one request per connection).
//  2. A logged-in user's latency (p50/p99) from a third address while 1,000 connections trickle
//     their heads from one address (a header line every 2 s) and 500 wrong logins of a second
//     address are held.
//  3. Resident memory during 64 parallel 15 MB form posts, 64 parallel 15 MB uploads and 64
//     parallel 9 MB uploads (streamed to disk), and 5 s after; when a 256 MB chunked body gets
//     its 413.
//  4. The status page with 10 units that answer (p50/p99).
// The memory figures are the server's alone: the flooding clients run in a process of their own
// (this program, started with --flood). The other figures include this process's clients.
// Run inside the test namespace: tests/support/netns-run build/bench/bench_http_front [seconds]
// [parts], parts being the numbers of the parts to run ("34"; all by default).
#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "mobile/login_level.h"
#include "mobile/router.h"
#include "mobile/unit_protocol_hooks.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/module_lock.h"
#include "resident_memory.h"
#include "support/held_answers.h"
#include "support/lan.h"
#include "support/raw_connection.h"
#include "units/unit_command_packet.h"
#include "units/unit_sockets.h"

namespace {

using bench::ResidentMb;
using bench::RunWrk;
using bench::WrkResult;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::RawConnection;

constexpr int kUnits = 10;
constexpr const char* kPassword = "bench password";
constexpr const char* kAgent = "bench";
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kUser = "127.0.0.4";  // the logged-in user's address

std::string LightsStore() {
  std::string units;
  for (int i = 0; i < kUnits; ++i) {
    units += "<unit mac=\"" + bench::SimUnitMac(i) + "\" ip=\"" + bench::SimUnitIp(i) +
             "\" port=\"1000\" type=\"LED5.1\" name=\"Unit " + std::to_string(i) +
             "\" channels=\"12\">" + bench::UnitChannels() + "</unit>";
  }
  return "<LumivantaLight version=\"1\"><myunits><units>" + units +
         "</units></myunits><mysettings><setting id=\"L-1\" name=\"All\"><units>" + units +
         "</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>";
}

// The former design: a pool of 64 threads, one connection each, a hold parks its thread.
class ThreadPoolServer {
 public:
  ThreadPoolServer(const platform::HttpHandler& router, int port) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    const auto handle = [router](const httplib::Request& in, httplib::Response& out) {
      platform::HttpServerRequest request;
      request.method = in.method;
      request.path = in.path.substr(1);
      for (const auto& [name, value] : in.params) request.query.emplace(name, value);
      for (const auto& [name, value] : in.headers) request.headers.emplace(name, value);
      platform::ParseCookieHeader(in.get_header_value("Cookie"), request.cookies);
      request.body = in.body;
      request.form = platform::ParseUrlEncoded(in.body);
      request.remote_address = in.remote_addr;
      platform::HttpServerResponse response;
      router(request, response);
      testsupport::FinishHolds(response);
      out.status = response.status;
      for (const auto& [name, value] : response.Headers()) out.set_header(name, value);
      for (const auto& cookie : response.Cookies()) {
        out.set_header("Set-Cookie", platform::SetCookieHeaderValue(cookie));
      }
      out.body = response.Body();
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    thread_ = std::thread([this, port] { server_.listen(kHost, port); });
    while (!server_.is_running()) std::this_thread::sleep_for(10ms);
  }
  ~ThreadPoolServer() {
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
};

std::string Request(const std::string& method, const std::string& target, const std::string& cookie,
                    const std::string& body = "") {
  std::string text =
      method + " " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + kAgent + "\r\n";
  if (!cookie.empty()) text += "Cookie: lvn4=" + cookie + "\r\n";
  if (!body.empty() || method == "POST") {
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// Sequential requests from `source`: p50 and p99 in ms, and how many got no answer in `limit`.
void Latency(const char* what, int port, const std::string& source, const std::string& target,
             const std::string& cookie, int count, std::chrono::milliseconds limit) {
  std::vector<double> ms;
  int unanswered = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    RawConnection connection(kHost, port, source);
    connection.Send(Request("GET", target, cookie));
    const std::string answer = connection.ReadUntilClosed(limit);
    if (!answer.starts_with("HTTP/1.1 200")) {
      ++unanswered;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))];
  };
  std::printf("  %-44s p50 %8.2f ms  p99 %8.2f ms  (%d of %d unanswered within %lld ms)\n", what,
              at(0.5), at(0.99), unanswered, count, static_cast<long long>(limit.count()));
}

// Trickling heads from one address and held wrong logins from another, for as long as it lives.
class Hostile {
 public:
  Hostile(int port, int trickling, int wrong_logins) {
    for (int i = 0; i < wrong_logins; ++i) {
      held_.push_back(std::make_unique<RawConnection>(kHost, port, "127.0.0.3"));
      held_.back()->Send(Request("POST", "/", "", "pw=wrong"));
    }
    for (int i = 0; i < trickling; ++i) {
      trickling_.push_back(std::make_unique<RawConnection>(kHost, port, "127.0.0.2"));
      trickling_.back()->Send("GET / HTTP/1.1\r\n");
    }
    thread_ = std::thread([this] {
      for (int line = 0; !stop_; ++line) {
        for (auto& connection : trickling_)
          connection->Send("X-" + std::to_string(line) + ": a\r\n");
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Hostile() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<std::unique_ptr<RawConnection>> held_;
  std::vector<std::unique_ptr<RawConnection>> trickling_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A flood's request: head, body and what follows it.
struct FloodShape {
  std::string head, body, tail;
};

FloodShape Upload(std::size_t size) {
  FloodShape shape{"", std::string(size, 'u'), "\r\n--b--\r\n"};
  const std::string lead =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
  shape.head =
      "POST /ui/x HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: " +
      std::to_string(lead.size() + size + shape.tail.size()) + "\r\n\r\n" + lead;
  return shape;
}

FloodShape MakeFlood(const std::string& kind) {
  if (kind == "form") {
    FloodShape shape{"", std::string(15u << 20, 'p'), "y"};
    shape.head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(shape.body.size() + 3) + "\r\n\r\nx=";
    return shape;
  }
  return Upload((kind == "upload15" ? 15u : 9u) << 20);
}

// The client side of a flood: `count` senders at once, each sending the request of `kind` from
// one shared buffer. Prints how many answers were 200, 413 and 503.
int FloodClients(int port, int count, const std::string& kind) {
  const FloodShape shape = MakeFlood(kind);
  std::vector<std::thread> senders;
  std::atomic<int> ok{0}, refused{0}, busy{0};
  for (int i = 0; i < count; ++i) {
    senders.emplace_back([&, i] {
      RawConnection connection(kHost, port, "127.0.1." + std::to_string(1 + i));
      connection.Send(shape.head);
      for (std::size_t at = 0; at < shape.body.size(); at += 1 << 20) {
        if (!connection.Send(std::string_view(shape.body).substr(at, 1 << 20))) break;
      }
      connection.Send(shape.tail);
      const std::string answer = connection.ReadUntilClosed(30s);
      if (answer.starts_with("HTTP/1.1 200")) ++ok;
      if (answer.starts_with("HTTP/1.1 413")) ++refused;
      if (answer.starts_with("HTTP/1.1 503")) ++busy;
    });
  }
  for (auto& sender : senders) sender.join();
  std::printf("200: %d  413: %d  503: %d\n", ok.load(), refused.load(), busy.load());
  return 0;
}

// The server's resident memory while a flood of `kind` runs, and for up to 5 s after. The
// clients run in a process of their own, so that only the server's memory is counted.
void Flood(int port, int count, const char* kind, const char* what) {
  const double idle = ResidentMb();
  std::atomic<double> peak{idle};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak.load(), ResidentMb());
      std::this_thread::sleep_for(20ms);
    }
  });
  const platform::ProcessResult clients = platform::RunProcess(
      {"/proc/self/exe", "--flood", std::to_string(port), std::to_string(count), kind});
  done = true;
  watch.join();
  const auto ended = Clock::now();
  double after = ResidentMb();
  while (Clock::now() - ended < 5s && after > idle * 1.2) {
    std::this_thread::sleep_for(100ms);
    after = ResidentMb();
  }
  std::string answers = clients.output;
  while (!answers.empty() && answers.back() == '\n') answers.pop_back();
  std::printf("  %-34s idle %5.0f MB  peak %5.0f MB  after %5.0f MB (%.1f s)  %s\n", what, idle,
              peak.load(), after, std::chrono::duration<double>(Clock::now() - ended).count(),
              answers.c_str());
}

// What the status page waits for, without HTTP: the same ten exchanges with the units, one
// after another, straight from a socket of this process. When its tail matches the page's, the
// page's tail is the units' round trips (and how soon the machine runs the two sides).
void UnitRoundTrips(int pages) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, testsupport::SelfIp().c_str(), &self.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return;
  const std::string ask = units::UnitCommandPacket(units::UnitCommand::ReadUnitInfo).ToByteString();
  std::vector<double> ms;
  int unanswered = 0;
  for (int page = 0; page < pages; ++page) {
    const auto start = Clock::now();
    for (int i = 0; i < kUnits; ++i) {
      sockaddr_in unit{};
      unit.sin_family = AF_INET;
      unit.sin_port = htons(1000);
      inet_pton(AF_INET, bench::SimUnitIp(i).c_str(), &unit.sin_addr);
      sendto(fd, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&unit), sizeof unit);
      pollfd ready{fd, POLLIN, 0};
      char reply[512];
      if (poll(&ready, 1, 1200) != 1 || recv(fd, reply, sizeof reply, 0) <= 0) ++unanswered;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  close(fd);
  std::sort(ms.begin(), ms.end());
  std::printf("  %-44s p50 %8.2f ms  p99 %8.2f ms  (%d of %d units unanswered)\n",
              "the same unit exchanges without HTTP", ms[ms.size() / 2],
              ms[static_cast<std::size_t>(0.99 * (ms.size() - 1))], unanswered, pages * kUnits);
}

void ChunkedCap(int port) {
  RawConnection connection(kHost, port, "127.0.0.5");
  connection.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
  std::size_t sent = 0;
  while (sent < 256u << 20 && connection.Send(chunk)) sent += 0x100000;
  const std::string answer = connection.ReadUntilClosed(10s);
  // Past the cap the server answers, then reads and drops what comes for a moment before closing.
  std::printf("  %-34s %s; the connection closed after %zu MB were sent\n", "256 MB chunked body",
              answer.substr(0, 12).c_str(), sent >> 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--flood") {
    return FloodClients(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string parts = argc > 2 ? argv[2] : "1234";
  const auto runs = [&parts](char part) { return parts.find(part) != std::string::npos; };
  if (!bench::PrepareLoadRun()) return 2;
  const bench::BenchHome home(kPassword);
  if (!bench::AddSimUnitAddresses(kUnits)) return 1;
  testsupport::LightUnitSim sim(bench::SimUnitsConfig(kUnits));
  platform::EventLoop loop(4);
  LumivantaModule::State state;
  state.AlarmXML = xml::Document::Parse("<LumivantaAlarm><cams/><emails/></LumivantaAlarm>");
  state.LumivantaLightXML = xml::Document::Parse(LightsStore());
  state.LumivantaLightXMLFile = home.Path() / LumivantaModule::kLightsFileName;
  LumivantaModule::ScopedModule installed(state);
  state.Loop = &loop;
  state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  mobile::MobileHooks hooks;
  mobile::WireUnitProtocol(hooks);
  hooks.SendMail = [](platform::SmtpServer, platform::MailMessage) {};
  mobile::MobileContext context(state, std::move(hooks));
  mobile::MobileRouter router(context);
  const platform::HttpHandler handler = std::ref(router);

  platform::HttpServer server(loop, platform::ServerOptions{18180, 18443, ""}, handler, kHost);
  // Uploads are taken under /ui/, as the toolkit takes them for a session; the floods' uploads
  // then meet the disk budget.
  server.SetHeadCheck([](const platform::HttpServerRequest& head) {
    return platform::BodyAllowance{.uploads = head.path.starts_with("ui/")};
  });
  if (!server.Listen()) return 1;
  loop.Start();
  const int old_port = 18181;
  auto old_server = std::make_unique<ThreadPoolServer>(handler, old_port);

  const auto login_of = [&context](const char* address) {
    platform::HttpServerRequest login;
    login.remote_address = address;
    login.headers["User-Agent"] = kAgent;
    return mobile::OpenLogin(context, login, mobile::PasswordLevel(kPassword));
  };
  const std::string cookie = login_of(kUser);
  const std::string wrk_cookie = login_of(kHost);
  // Two wrong logins make the address's next ones wait (20 s each).
  for (int i = 0; i < 2; ++i) {
    RawConnection(kHost, 18180, "127.0.0.3").Send(Request("POST", "/", "", "pw=wrong"));
    std::this_thread::sleep_for(200ms);
  }

  if (runs('1')) {
    std::printf("1. throughput, one request per connection (this server | the former design)\n");
  }
  for (const char* target : {"/Lumivanta", "/moods?setting=L-1&dim=50"}) {
    if (!runs('1')) break;
    const WrkResult now =
        RunWrk("http://" + std::string(kHost) + ":18180" + target, kAgent, wrk_cookie, seconds);
    const WrkResult before =
        RunWrk("http://" + std::string(kHost) + ":" + std::to_string(old_port) + target, kAgent,
               wrk_cookie, seconds);
    std::printf("  %-34s %8.0f req/s p99 %-8s | %8.0f req/s p99 %-8s\n", target, now.per_second,
                now.p99.c_str(), before.per_second, before.p99.c_str());
  }

  if (runs('2')) {
    std::printf(
        "2. a logged-in user while 1,000 connections trickle their heads and 500 wrong "
        "logins are held\n");
    Hostile hostile(18180, 1000, 500);
    std::this_thread::sleep_for(1s);
    Latency("this server, menu page", 18180, kUser, "/Lumivanta", cookie, 200, 5000ms);
  }
  if (runs('2')) {
    // Its parked logins would keep its pool busy for minutes: trickling heads alone.
    Hostile hostile(old_port, 1000, 0);
    std::this_thread::sleep_for(1s);
    Latency("the former design, trickling heads only", old_port, kUser, "/Lumivanta", cookie, 5,
            3000ms);
  }
  old_server.reset();
  std::this_thread::sleep_for(2s);

  if (runs('3')) {
    std::printf("3. memory (this server)\n");
    Flood(18180, 64, "form", "64 x 15 MB form posts");
    Flood(18180, 64, "upload15", "64 x 15 MB uploads");
    Flood(18180, 64, "upload9", "64 x 9 MB uploads");
    ChunkedCap(18180);
  }
  if (runs('4')) {
    std::printf("4. the status page with %d answering units\n", kUnits);
    Latency("status page", 18180, kUser, "/status", cookie, 200, 5000ms);
    UnitRoundTrips(200);
  }

  server.Stop();
  loop.Stop();
  return 0;
}
