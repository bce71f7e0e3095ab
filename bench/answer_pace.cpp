// Which slow readers the answer pace keeps: the real server with its own limits (1 kB in every
// 30 s, four windows' bytes of lag, judged every quarter window) writes a 32 MB answer to readers
// on the test LAN with receive buffers of 2 kB, 4 kB, 64 kB and the kernel's own, each taking
// 1 kB at a time at a ladder of rates, over HTTP and HTTPS; all at once, each on a connection of
// its own, for 20 minutes (or the minutes given), one reader or the readers given for each buffer,
// rate and protocol (at most 4: the HTTPS caps). On the LAN, not on loopback: its 1500-byte link
// shows how a small receive window opens again a few segments at a time.
//
// The server counts what a client took as its TCP acknowledges it, and TCP acknowledges a
// buffer's worth at once and then nothing until the reader has emptied much of it, so a larger
// buffer needs a faster reader. A reader's own buffer hides the moment it is dropped (the answer's
// end is queued behind what is on its way), so the drop is seen on the server's side: its socket
// no longer has an owner.
//
// An HTTPS reader makes its handshake and sends its request through TLS, then takes the socket's
// bytes 1 kB at a time, undecrypted: the pace sees the TCP stream alone, whatever is in it.
//
// A row tells how many of its readers were kept for the whole run and what they read, and when
// the others were dropped and what they had read by then.
//
// Run inside the test namespace:
//   tests/support/netns-run build/bench/bench_answer_pace [MINUTES [READERS]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "platform/http_server/http_server.h"
#include "platform/unique_fd.h"
#include "support/lan.h"
#include "support/slow_clients.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPort = 18210;
// Longer than the fastest reader takes in the run, besides what both sides' buffers hold.
constexpr std::size_t kAnswer = 32 * 1024 * 1024;
constexpr std::size_t kRead = 1024;

struct Buffer {
  const char* what;
  int asked;  // SO_RCVBUF; 0: none set, the kernel's own
};
constexpr Buffer kBuffers[] = {{"2 kB", 2048}, {"4 kB", 4096}, {"64 kB", 65536}, {"own", 0}};

struct Rate {
  const char* what;
  std::chrono::milliseconds every;  // 1 kB each
};
constexpr Rate kRates[] = {
    {"1 kB every 29 s", 29s}, {"1 kB every 10 s", 10s}, {"1 kB every 5 s", 5s},
    {"1 kB every 2 s", 2s},   {"1 kB/s", 1s},           {"2 kB/s", 500ms},
    {"4 kB/s", 250ms},
};
// The readers of a buffer share an address, so its HTTPS caps bound them.
constexpr std::size_t kMostReaders = std::min(
    platform::HttpServerLimits{}.tls_connections_per_address / std::size(kRates),
    platform::HttpServerLimits{}.tls_connections_total / (std::size(kRates) * std::size(kBuffers)));

// A connection's ends as /proc/net/tcp writes them ("0200000A:9C40").
std::string Endpoint(const sockaddr_in& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  return text;
}

// The remote ends of the server's connections on `ports` that a process still holds: a socket the
// server closed is either gone or left to the kernel (inode 0) to send what it queued.
std::set<std::string> HeldByServer(const std::vector<int>& ports) {
  std::set<std::string> held;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const int port = static_cast<int>(std::strtol(local.substr(9).c_str(), nullptr, 16));
    if (inode != "0" && std::find(ports.begin(), ports.end(), port) != ports.end())
      held.insert(remote);
  }
  return held;
}

class Reader {
 public:
  Reader(const Buffer& buffer, const Rate& rate, bool tls)
      : buffer_(&buffer), rate_(&rate), tls_(tls) {}

  const Buffer& buffer() const { return *buffer_; }
  const Rate& rate() const { return *rate_; }
  bool Tls() const { return tls_; }

  // Connects from `source` and asks for the answer; on the LAN's side. False when it cannot.
  bool Open(const std::string& source, SSL_CTX* context) {
    const std::string self = testsupport::SelfIp();
    fd_ = platform::UniqueFd(
        testsupport::ConnectWithWindow(self, tls_ ? kPort + 1 : kPort, source, buffer_->asked));
    if (!fd_.Valid()) return false;
    socklen_t length = sizeof granted_;
    ::getsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &granted_, &length);
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    endpoint_ = Endpoint(local);
    const std::string request = "GET /answer HTTP/1.1\r\nHost: " + self + "\r\n\r\n";
    const int size = static_cast<int>(request.size());
    if (tls_) {
      const timeval limit{5, 0};
      tls_session_.reset(::SSL_new(context), ::SSL_free);
      if (!tls_session_ ||
          ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
          ::SSL_set_fd(tls_session_.get(), fd_.Get()) != 1 ||
          ::SSL_connect(tls_session_.get()) != 1 ||
          ::SSL_write(tls_session_.get(), request.data(), size) != size)
        return false;
    } else if (::send(fd_.Get(), request.data(), request.size(), MSG_NOSIGNAL) != size) {
      return false;
    }
    start_ = Clock::now();
    return true;
  }

  // Takes what is due by `now`: 1 kB at the start of every period, undecrypted over TLS.
  void Take(Clock::time_point now) {
    if (ended_) return;
    const auto periods = static_cast<std::size_t>((now - start_) / rate_->every) + 1;
    char into[kRead];
    while (read_ < periods * kRead) {
      const std::size_t want = std::min(sizeof into, periods * kRead - read_);
      const ssize_t got = ::recv(fd_.Get(), into, want, MSG_DONTWAIT);
      if (got <= 0) {
        ended_ = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return;
      }
      read_ += static_cast<std::size_t>(got);
    }
  }

  // Notes the server's side: whether it still holds the connection at `now`. True when it has
  // just let go of it.
  bool Watch(const std::set<std::string>& held, Clock::time_point now) {
    const bool holds = held.contains(endpoint_);
    if (holds) accepted_ = true;
    if (!accepted_ || holds || dropped_) return false;
    dropped_ = now - start_;
    read_when_dropped_ = read_;
    return true;
  }

  bool Opened() const { return start_ != Clock::time_point{}; }
  int Granted() const { return granted_; }
  const std::optional<Clock::duration>& Dropped() const { return dropped_; }
  // What it had read when it was dropped, or by now.
  std::size_t Read() const { return dropped_ ? read_when_dropped_ : read_; }

 private:
  const Buffer* buffer_;
  const Rate* rate_;
  bool tls_;
  platform::UniqueFd fd_;
  std::shared_ptr<SSL> tls_session_;  // the socket is not the session's to close
  std::string endpoint_;
  int granted_ = 0;  // the receive buffer the kernel gave at the start
  Clock::time_point start_{};
  std::size_t read_ = 0;
  bool ended_ = false;
  bool accepted_ = false;
  std::optional<Clock::duration> dropped_;
  std::size_t read_when_dropped_ = 0;
};

long Seconds(Clock::duration duration) {
  return std::lround(std::chrono::duration<double>(duration).count());
}

// "120" or "120-173".
std::string Range(const std::vector<long>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *low == *high ? std::to_string(*low) : std::to_string(*low) + "-" + std::to_string(*high);
}

// A row's readers over one protocol: "3 of 4 kept (600-610 kB); dropped at 250 s (120 kB)".
std::string Summary(const std::vector<const Reader*>& row) {
  std::vector<long> kept_read, dropped_at, dropped_read;
  std::size_t absent = 0;
  for (const Reader* reader : row) {
    if (!reader->Opened()) {
      ++absent;
    } else if (reader->Dropped()) {
      dropped_at.push_back(Seconds(*reader->Dropped()));
      dropped_read.push_back(static_cast<long>(reader->Read() / 1024));
    } else {
      kept_read.push_back(static_cast<long>(reader->Read() / 1024));
    }
  }
  std::string text =
      std::to_string(kept_read.size()) + " of " + std::to_string(row.size()) + " kept";
  if (!kept_read.empty()) text += " (" + Range(kept_read) + " kB)";
  if (!dropped_at.empty())
    text += "; dropped at " + Range(dropped_at) + " s (" + Range(dropped_read) + " kB)";
  if (absent > 0) text += "; " + std::to_string(absent) + " did not connect";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::PrepareLoadRun()) return 2;
  const std::chrono::minutes lasting(argc > 1 ? std::atoi(argv[1]) : 20);
  const auto per_row = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 1);
  if (per_row < 1 || per_row > kMostReaders) {
    std::fprintf(stderr, "readers a row: 1 to %zu\n", kMostReaders);
    return 2;
  }
  const testsupport::TempFolder folder;
  const auto answer = std::make_shared<const std::string>(kAnswer, 'a');
  platform::HttpServer server(
      platform::ServerOptions{kPort, kPort + 1,
                              testsupport::MakeServerCertificate(folder.Path()).string()},
      [&answer](const platform::HttpServerRequest&, platform::HttpServerResponse& response) {
        response.SetHeader("Content-Type", "application/octet-stream");
        response.WriteShared(answer, 0, answer->size());
      },
      testsupport::SelfIp());
  if (!server.Listen() || !server.ServesHttps()) return 1;

  const std::shared_ptr<SSL_CTX> context(::SSL_CTX_new(::TLS_client_method()), ::SSL_CTX_free);
  std::vector<std::unique_ptr<Reader>> readers;
  for (const bool tls : {false, true})
    for (const Buffer& buffer : kBuffers)
      for (const Rate& rate : kRates)
        for (std::size_t i = 0; i < per_row; ++i)
          readers.push_back(std::make_unique<Reader>(buffer, rate, tls));
  // One address for each buffer: kMostReaders keeps each within its caps.
  const std::vector<std::string> lan = testsupport::LanIps();
  testsupport::InLan([&] {
    for (auto& reader : readers) {
      const auto index = static_cast<std::size_t>(&reader->buffer() - kBuffers);
      if (!reader->Open(lan[index], context.get()))
        std::fprintf(stderr, "%s, %s: did not connect\n", reader->buffer().what,
                     reader->rate().what);
    }
  });

  const auto start = Clock::now();
  auto next_watch = start;
  while (Clock::now() - start < lasting) {
    const auto now = Clock::now();
    for (auto& reader : readers)
      if (reader->Opened()) reader->Take(now);
    if (now >= next_watch) {
      const auto held = HeldByServer({kPort, kPort + 1});
      for (auto& reader : readers) {
        if (reader->Watch(held, now))  // meanwhile, for a long run
          std::fprintf(stderr, "%s, %s, %s: dropped at %ld s (%zu kB read)\n",
                       reader->Tls() ? "HTTPS" : "HTTP", reader->buffer().what, reader->rate().what,
                       Seconds(*reader->Dropped()), reader->Read() / 1024);
      }
      next_watch += 1s;
    }
    std::this_thread::sleep_until(now + 50ms);
  }

  std::printf(
      "answer pace: 1 kB in every 30 s, four windows' bytes of lag; %ld min, %zu readers a row on "
      "the test LAN taking 1 kB at a time\n",
      static_cast<long>(lasting.count()), per_row);
  std::printf("%-24s %-16s %-52s %s\n", "receive buffer (kernel)", "reads", "HTTP", "HTTPS");
  const std::size_t half = readers.size() / 2;
  for (std::size_t i = 0; i < half; i += per_row) {
    std::vector<const Reader*> plain, tls;
    for (std::size_t j = i; j < i + per_row; ++j) {
      plain.push_back(readers[j].get());
      tls.push_back(readers[half + j].get());
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s (%d)", plain[0]->buffer().what, plain[0]->Granted());
    std::printf("%-24s %-16s %-52s %s\n", buffer, plain[0]->rate().what, Summary(plain).c_str(),
                Summary(tls).c_str());
  }
  server.Stop();
  return 0;
}
