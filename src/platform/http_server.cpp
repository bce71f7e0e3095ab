#include "platform/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/ignoring_case.h"

namespace platform {
namespace {

// The default pool (8 threads) would let a few parked requests (login delays, camera pictures,
// unit waits) stall every other client, the cameras' trigger calls included.
constexpr size_t kWorkerThreads = 64;

// Bodies are read before any login check, so their size is bounded: above the largest upload the
// daemon takes (a stored file restored, 10 MB), the library answers 413.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

std::string RegexQuote(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Everything but the body.
HttpServerRequest ToServerRequest(const httplib::Request& in) {
  HttpServerRequest out;
  out.method = in.method;
  out.path = std::string_view(in.path).starts_with('/') ? in.path.substr(1) : in.path;
  // The library mixes posted form fields into its parameters; the query comes from the URL only.
  if (const auto question = in.target.find('?'); question != std::string::npos) {
    out.query = ParseUrlEncoded(std::string_view(in.target).substr(question + 1));
  }
  for (const auto& [name, value] : in.headers) {
    out.headers.emplace(name, value);
    if (EqualsIgnoringCase(name, "Cookie")) ParseCookieHeader(value, out.cookies);
  }
  out.remote_address = NormaliseRemoteAddress(in.remote_addr);
  out.secure = in.ssl != nullptr;
  return out;
}

void SetBody(std::string body, HttpServerRequest& out) {
  out.body = std::move(body);
  if (StartsWithIgnoringCase(out.Header("Content-Type"), "application/x-www-form-urlencoded")) {
    out.form = ParseUrlEncoded(out.body);
  }
}

// Reads the body through the library's reader: unlike its own reading, this keeps the whole raw
// body, has no 8 KB limit on form bodies and mixes nothing into the parameters. The parts of a
// multipart body become form fields, or files when they carry a file name.
bool ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
              HttpServerRequest& out) {
  if (!request.is_multipart_form_data()) {
    std::string body;
    if (!reader([&body](const char* data, size_t length) {
          body.append(data, length);
          return true;
        })) {
      return false;
    }
    SetBody(std::move(body), out);
    return true;
  }
  std::vector<HttpUpload> parts;
  const bool read = reader(
      [&parts](const httplib::MultipartFormData& part) {
        parts.push_back({part.name, part.filename, part.content_type, {}});
        return true;
      },
      [&parts](const char* data, size_t length) {
        parts.back().content.append(data, length);
        return true;
      });
  if (!read) return false;
  for (HttpUpload& part : parts) {
    if (part.filename.empty()) {
      out.form.emplace(part.name, std::move(part.content));
    } else {
      out.files.push_back(std::move(part));
    }
  }
  return true;
}

void StreamFile(std::shared_ptr<HttpServerResponse::File> file, httplib::Response& out) {
  out.content_length_ = file->size;
  out.content_provider_ = [file](size_t offset, size_t length, httplib::DataSink& sink) {
    char buffer[64 * 1024];
    file->stream.clear();
    file->stream.seekg(static_cast<std::streamoff>(offset));
    file->stream.read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
    const auto got = file->stream.gcount();
    // A file that shrank while being sent ends the connection instead of hanging it.
    return got > 0 && sink.write(buffer, static_cast<size_t>(got));
  };
}

void Apply(HttpServerResponse& in, httplib::Response& out) {
  out.status = in.status;
  for (const auto& [name, value] : in.Headers()) {
    // The library writes both itself: every connection is closed after its answer, and a second
    // "Connection" or "Content-Length" line would contradict it.
    if (EqualsIgnoringCase(name, "Connection") || EqualsIgnoringCase(name, "Content-Length")) {
      continue;
    }
    out.set_header(name, value);
  }
  for (const HttpCookie& cookie : in.Cookies()) {
    out.set_header("Set-Cookie", SetCookieHeaderValue(cookie));
  }
  if (auto file = in.TakeFile()) {
    if (file->size > 0) StreamFile(std::move(file), out);
  } else {
    out.body = in.Body();
  }
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, HttpHandler router, std::string host)
    : options_(std::move(options)), router_(std::move(router)), host_(std::move(host)) {}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::AddPrefixHandler(const std::string& prefix, HttpHandler handler) {
  prefix_handlers_.emplace_back(prefix, std::move(handler));
}

void HttpServer::Configure(httplib::Server& server) const {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(kMaxBodyBytes);
  // The library's default also sets SO_REUSEPORT, which lets a second daemon share the port
  // silently instead of failing; SO_REUSEADDR alone still allows a quick restart.
  server.set_socket_options([](socket_t socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  // Only reached when the answer itself could not be built; the library's default would put the
  // error text into a header.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response = httplib::Response();
        response.status = 500;
      });
  const auto route = [&server](const std::string& pattern, const HttpHandler& handler) {
    const auto answer = [handler](HttpServerRequest in, httplib::Response& response) {
      HttpServerResponse out;
      try {
        handler(in, out);
      } catch (...) {
        out.FailWithServerError();
      }
      Apply(out, response);
    };
    const httplib::Server::Handler serve = [answer](const httplib::Request& request,
                                                    httplib::Response& response) {
      HttpServerRequest in = ToServerRequest(request);
      SetBody(request.body, in);
      answer(std::move(in), response);
    };
    // Requests with a body come here before the library reads it.
    const httplib::Server::HandlerWithContentReader serve_with_body =
        [answer](const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
          HttpServerRequest in = ToServerRequest(request);
          if (!ReadBody(request, reader, in)) {
            if (response.status == -1) response.status = 400;
            return;
          }
          answer(std::move(in), response);
        };
    server.Get(pattern, serve);
    server.Options(pattern, serve);
    server.Delete(pattern, serve);
    server.Post(pattern, serve_with_body);
    server.Put(pattern, serve_with_body);
    server.Patch(pattern, serve_with_body);
    server.Delete(pattern, serve_with_body);
  };
  // The library takes the first matching route, so the catch-all router comes last.
  for (const auto& [prefix, handler] : prefix_handlers_) route(RegexQuote(prefix) + ".*", handler);
  route(".*", router_);
}

bool HttpServer::Open(std::unique_ptr<httplib::Server> server, int port) {
  Configure(*server);
  if (!server->bind_to_port(host_, port)) {
    std::fprintf(stderr, "Could not open port %d\n", port);
    return false;
  }
  auto listener = std::make_unique<Listener>();
  listener->server = std::move(server);
  listeners_.push_back(std::move(listener));
  return true;
}

bool HttpServer::Listen() {
  if (started_) return true;
  started_ = true;
  // Every port is opened before any is served, so a port that fails leaves nothing running.
  if (!Open(std::make_unique<httplib::Server>(), options_.port)) return false;
  // Without a certificate no TLS handshake can succeed: a listener would only fail every client,
  // and could keep the daemon from starting where the HTTPS port is taken or privileged.
  if (!options_.certificate.empty()) {
    const char* certificate = options_.certificate.c_str();
    auto secure = std::make_unique<httplib::SSLServer>(certificate, certificate);
    if (!secure->is_valid()) {
      std::fprintf(stderr, "HTTPS is off: the certificate %s could not be loaded\n", certificate);
    } else if (!Open(std::move(secure), options_.secure_port)) {
      listeners_.clear();
      return false;
    } else {
      https_ = true;
    }
  }
  for (const auto& listener : listeners_) {
    Listener& started = *listener;
    started.thread = std::thread([&started] {
      started.server->listen_after_bind();
      started.done = true;
    });
    // stop() is a no-op until the accept loop runs, so Stop() could otherwise miss it.
    while (!started.server->is_running() && !started.done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void HttpServer::Stop() {
  for (const auto& listener : listeners_) listener->server->stop();
  for (const auto& listener : listeners_) {
    if (listener->thread.joinable()) listener->thread.join();
  }
  listeners_.clear();
  https_ = false;
}

}  // namespace platform
