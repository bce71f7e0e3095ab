// The HTTP server's own reading with whatever a client sends: request heads, chunked bodies with
// extensions and trailers, multipart bodies, "Expect: 100-continue", several requests in one go.
// The real server listens on loopback (in the harness's own network namespace); each input is
// one connection's bytes, sent whole before the client's side is shut.
//
// The server must end every connection soon after the client has shut its side, with nothing or
// one answer (after at most one "100 Continue"); it must survive every input. No request framed by
// a transfer coding other than chunked alone reaches the handler, nor an HTTP/1.0 request framed
// by any (the handler marks its answers to coded requests; the server answers in the request's
// version only from a handler).
//
// Paths the handler knows: /throw (throws), /hold (answers after a short hold, unless the client's
// shut side ends it first), /html, /file (a file body), /big (a long body), /cookie?v=... (a cookie
// with the client's value). The head check takes uploads only at /up..., refuses /refuse (403),
// throws at /check-throw and caps /small's body at 16 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/ignoring_case.h"

namespace {

constexpr int kPort = 18095;

void Answer(const platform::HttpServerRequest& request, platform::HttpServerResponse& response) {
  if (const std::string& coding = request.Header("Transfer-Encoding"); !coding.empty()) {
    const auto codings = platform::HeaderListElements(coding);
    fuzzsupport::Require(codings.size() == 1 && platform::EqualsIgnoringCase(codings[0], "chunked"),
                         "only the chunked transfer coding is taken");
    response.SetHeader("X-Coded", "chunked");
  }
  if (request.path == "throw") throw std::runtime_error("handler fault");
  if (request.path == "hold") {
    response.Hold(std::chrono::steady_clock::now() + std::chrono::milliseconds(1),
                  [](platform::HttpServerResponse& held) { held.SetBody("held", "text/plain"); });
    return;
  }
  if (request.path == "file") {
    static const std::filesystem::path file = [] {
      const auto path = fuzzsupport::ScratchHome() / "page.html";
      std::ofstream(path) << "<p>file</p>";
      return path;
    }();
    response.SendFile(file, "text/html");
    return;
  }
  if (request.path == "big") return response.SetBody(std::string(300'000, 'b'), "text/plain");
  if (request.path == "cookie") response.SetCookie({.name = "c", .value = request.Query("v")});
  // Sizes only: nothing the client sent is echoed, so no second status line can be made up.
  response.SetBody(
      std::to_string(request.method.size()) + " " + std::to_string(request.body.size()) + " " +
          std::to_string(request.form.size()) + " " + std::to_string(request.files.size()),
      request.path == "html" ? "text/html" : "text/plain");
}

platform::BodyAllowance Check(const platform::HttpServerRequest& head) {
  if (head.path == "refuse") return {.refuse = 403};
  if (head.path == "check-throw") throw std::runtime_error("check fault");
  if (head.path == "small") return {.max_body = 16};
  return {.uploads = head.path.starts_with("up")};
}

platform::HttpServer& Server() {
  static platform::HttpServer* server = [] {
    // One loop thread: each input's steps run in turn instead of hopping between threads.
    auto* loop = new platform::EventLoop(1);
    loop->Start();
    auto* made = new platform::HttpServer(*loop, platform::ServerOptions{kPort, kPort + 1, ""},
                                          Answer, "127.0.0.1");
    platform::HttpServerLimits limits;
    // Small enough that inputs of a few kilobytes pass every limit.
    limits.max_head = 1024;
    limits.max_body = 4096;
    limits.max_upload_file = 1024;
    limits.body_memory = 16 * 1024;
    // Below the accept deferral: no connection waits for the kernel.
    limits.head_time = std::chrono::seconds(1);
    limits.body_step_time = std::chrono::seconds(1);
    // Windows that end while bodies are read, now and then.
    limits.body_window = std::chrono::milliseconds(20);
    limits.body_window_bytes = 1;
    limits.upload_disk_per_address = 2048;
    limits.upload_disk_total = 8192;
    made->SetLimits(limits);
    made->SetHeadCheck(Check);
    if (!made->Listen()) std::abort();
    return made;
  }();
  return *server;
}

// Sends `bytes`, shuts the sending side and gives what arrives until the server closes; nullopt
// when it keeps the connection open past `limit`.
std::optional<std::string> Exchange(std::string_view bytes, std::chrono::seconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fuzzsupport::Require(fd >= 0, "socket");
  // Each connection ends in TIME_WAIT on this side: the client's address goes round a few
  // thousand loopback addresses, so that its ports never run out.
  static std::uint32_t connections = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f010000 | (connections++ % 4096 + 1));
  const int no_port_yet = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &no_port_yet, sizeof no_port_yet);
  fuzzsupport::Require(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0,
                       "bind");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINTR) {
    // libFuzzer's timer signal cut the wait for the handshake short; it goes on without it.
    pollfd writable{fd, POLLOUT, 0};
    while (::poll(&writable, 1, 5000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    connected = (writable.revents & POLLOUT) != 0 && error == 0;
    errno = error;
  }
  if (!connected) {
    // The server no longer takes connections in: say what the process holds.
    const int error = errno;
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator());
    std::fprintf(stderr, "connect: %s, %ld descriptors open\n", std::strerror(error),
                 static_cast<long>(open));
    fuzzsupport::Require(false, "the server takes connections in");
  }
  const timeval wait{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // An early answer may close the server's side while this is still sending: not a fault.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  std::optional<std::string> result;
  for (;;) {
    char buffer[16 * 1024];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // A reset after the answer is a close too; only the time limit means the server held on.
    if (got == 0 || errno != EAGAIN) result = std::move(answer);
    break;
  }
  ::close(fd);
  return result;
}

// The length of "HTTP/1.x ddd " at the front of `text`, or 0.
std::size_t StatusLine(std::string_view text) {
  constexpr std::string_view kStart = "HTTP/1.";
  if (text.size() < kStart.size() + 6 || !text.starts_with(kStart)) return 0;
  const std::string_view rest = text.substr(kStart.size(), 6);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool well_formed = (rest[0] == '0' || rest[0] == '1') && rest[1] == ' ' && digit(rest[2]) &&
                           digit(rest[3]) && digit(rest[4]) && rest[5] == ' ';
  return well_formed ? kStart.size() + 6 : 0;
}

}  // namespace

// The server frees a connection's memory on its own thread, after the input has ended, so
// libFuzzer's leak check after each input would always see more allocations than frees and run
// (again and again, slowly). A leak is still reported when the process ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  static char no_leak_check_per_input[] = "-detect_leaks=0";
  arguments.assign(*argv, *argv + *argc);
  // Right after the program's name, so that a flag given on the command line still wins.
  arguments.insert(arguments.begin() + 1, no_leak_check_per_input);
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server();
  const auto answer = Exchange(std::string_view(reinterpret_cast<const char*>(data), size),
                               std::chrono::seconds(5));
  fuzzsupport::Require(answer.has_value(), "the server closes once the client is done");
  std::string_view rest = *answer;
  if (rest.empty()) return 0;
  constexpr std::string_view kContinue = "Continue\r\n\r\n";
  if (const std::size_t line = StatusLine(rest);
      line > 0 && rest.substr(line - 4, 3) == "100" && rest.substr(line).starts_with(kContinue)) {
    // A body cut short after it gets no final answer.
    rest.remove_prefix(line + kContinue.size());
    if (rest.empty()) return 0;
  }
  const std::size_t line = StatusLine(rest);
  fuzzsupport::Require(line > 0, "an answer starts with its status line");
  fuzzsupport::Require(rest.substr(line).find("HTTP/1.") == std::string_view::npos,
                       "one answer per connection");
  const std::string_view head = rest.substr(0, rest.find("\r\n\r\n"));
  fuzzsupport::Require(!rest.starts_with("HTTP/1.0") || head.find("\r\nX-Coded:") == head.npos,
                       "no HTTP/1.0 request framed by a transfer coding is taken");
  return 0;
}
