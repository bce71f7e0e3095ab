#include "platform/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/body_budget.h"
#include "platform/connection_registry.h"
#include "platform/escaped_error.h"
#include "platform/event_loop.h"
#include "platform/ignoring_case.h"
#include "platform/multipart_body.h"
#include "platform/tcp_progress.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// A connection is handed over once its first bytes are in, so that its head is mostly read at
// once. One that sends nothing is handed over empty at the kernel's first SYN-ACK resend, about
// this long after it was made; that time counts against its head time.
constexpr std::chrono::seconds kDeferAccept{1};
// After the answer, what the client still sends is read and dropped for a moment, so that closing
// does not reset the connection before the client has read the answer (a refused body).
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::size_t kLingerBytes = 32 * 1024 * 1024;
constexpr std::chrono::milliseconds kStopWait{10'000};
// At most this many connections are taken in per accept completion.
constexpr std::size_t kAcceptBatch = 16;

std::string_view Std(beast::string_view text) {
  return {text.data(), text.size()};
}

using RequestParser = http::request_parser<http::string_body>;

// A real client's chunk size line holds the size in at most 16 hex digits (a 64-bit number, zero
// padded to its width at most) and an extension of a few dozen bytes when it sends one at all.
// Longer lines only pad the wire; they are refused.
constexpr std::size_t kMaxChunkSizeDigits = 16;
constexpr std::size_t kMaxChunkExtension = 256;

// The refusal a request's Transfer-Encoding earns, 0 for none. Only chunked is decoded, and only
// as the last coding and once (RFC 9112, 6.1 and 6.3): 400 when the last is not chunked (the
// body's length cannot be known; a Content-Length beside it is never used), 501 for any other
// coding before it. HTTP/1.0 has no transfer codings: its framing is taken as faulty (400).
int TransferCodingRefusal(const http::request_header<>& head) {
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return 0;
  if (head.version() < 11) return 400;
  std::vector<std::string_view> codings;
  for (auto field = first; field != last; ++field) {
    const auto listed = HeaderListElements(Std(field->value()));
    codings.insert(codings.end(), listed.begin(), listed.end());
  }
  if (codings.empty() || !EqualsIgnoringCase(codings.back(), "chunked")) return 400;
  codings.pop_back();
  for (const std::string_view coding : codings) {
    if (EqualsIgnoringCase(coding, "chunked")) return 400;
  }
  return codings.empty() ? 0 : 501;
}

// A multipart body, handed to a MultipartReceiver as it arrives: files go to disk as they come.
struct UploadBody {
  struct value_type {
    MultipartLimits limits;
    std::shared_ptr<BudgetCharge> disk;  // what the files take of the disk budget
    std::optional<MultipartReceiver> receiver;
    std::size_t received = 0;  // the body's bytes so far, chunk framing not counted
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& head, value_type& body)
        : boundary_(MultipartBoundary(Std(head[http::field::content_type]))), body_(body) {}

    void init(const boost::optional<std::uint64_t>&, error_code& ec) {
      body_.receiver.emplace(boundary_, body_.limits, body_.disk);
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      std::size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        const auto status = body_.receiver->Feed(
            std::string_view(static_cast<const char*>(buffer.data()), buffer.size()));
        taken += buffer.size();
        body_.received += buffer.size();
        if (Failed(status, ec)) return taken;
      }
      ec = {};
      return taken;
    }

    void finish(error_code& ec) {
      if (!Failed(body_.receiver->Finish(), ec)) ec = {};
    }

   private:
    static bool Failed(MultipartReceiver::Status status, error_code& ec) {
      switch (status) {
        case MultipartReceiver::Status::kReading:
        case MultipartReceiver::Status::kDone:
          return false;
        case MultipartReceiver::Status::kTooLarge:
          ec = http::error::body_limit;
          return true;
        case MultipartReceiver::Status::kMalformed:
          ec = http::error::unexpected_body;
          return true;
        case MultipartReceiver::Status::kCannotStore:
        case MultipartReceiver::Status::kOverBudget:
          ec = net::error::no_buffer_space;
          return true;
      }
      return true;
    }

    std::string boundary_;
    value_type& body_;
  };
};

using UploadParser = http::request_parser<UploadBody>;

// An answer's text as the handler left it, in pieces, some of them shared with a page kept for
// many answers: each is sent from where it is, none copied into one string.
struct PiecesBody {
  using value_type = std::vector<HttpServerResponse::BodyPiece>;

  static std::uint64_t size(const value_type& body) {
    std::uint64_t total = 0;
    for (const auto& piece : body) total += piece.text.size();
    return total;
  }

  // Every piece at once, so that the head and the pieces go out in one gathered write.
  class writer {
   public:
    using const_buffers_type = std::vector<net::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) {
      buffers_.reserve(body.size());
      for (const auto& piece : body) buffers_.emplace_back(piece.text.data(), piece.text.size());
    }

    void init(error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(error_code& ec) {
      ec = {};
      if (given_ || buffers_.empty()) return boost::none;
      given_ = true;
      return std::make_pair(buffers_, false);
    }

   private:
    const_buffers_type buffers_;
    bool given_ = false;
  };
};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& context, ServerOptions options, HttpHandler router, std::string host)
      : context(context),
        options(std::move(options)),
        router{std::move(router), {}},
        host(std::move(host)) {}

  // Who takes a request: its body allowed by the check, then answered by the handler.
  struct Route {
    HttpHandler handler;
    HeadCheck check;
  };

  const Route& RouteFor(std::string_view path) const {
    for (const auto& [prefix, route] : prefix_routes) {
      if (path.starts_with(prefix)) return route;
    }
    return router;
  }

  // A listening port.
  struct Listener {
    Listener(net::io_context& context, bool secure) : acceptor(context), secure(secure) {}
    // The acceptor is used from any loop thread, one at a time, and closed by Stop().
    std::mutex mutex;
    tcp::acceptor acceptor;
    bool secure;
  };

  bool Open(int port, bool secure);
  // Waits for the listener's next connections and serves them. Under the listener's mutex.
  void Accept(std::shared_ptr<Listener> listener);
  void OnConnections(const std::shared_ptr<Listener>& listener);
  // Admits an accepted connection (in accept order, which decides which is oldest) and gives
  // what starts serving it; an empty function when it is not admitted.
  std::function<void()> Admit(UniqueFd socket, const tcp::endpoint& peer, bool secure);

  net::io_context& context;
  ServerOptions options;
  Route router;
  std::string host;
  std::vector<std::pair<std::string, Route>> prefix_routes;
  HttpServerLimits limits;
  bool deferred_accept = false;
  std::optional<ConnectionRegistry> registry;
  std::shared_ptr<BodyBudget> budget;  // the bodies in memory
  std::shared_ptr<BodyBudget> disk;    // the uploaded files, which may outlive their connection
  std::optional<net::ssl::context> tls;
  std::vector<std::shared_ptr<Listener>> listeners;
  bool https = false;
  bool started = false;
};

namespace {

using Strand = net::strand<net::io_context::executor_type>;

// A connection's socket for the reads and writes done at once: each call gives would_block
// instead of waiting, whatever mode the descriptor is in.
class SocketNow {
 public:
  explicit SocketNow(int fd) : fd_(fd) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return Transfer(buffers, ec,
                    [this](msghdr& message) { return ::recvmsg(fd_, &message, MSG_DONTWAIT); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    return Transfer(buffers, ec, [this](msghdr& message) {
      return ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t done = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return done;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t done = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return done;
  }

 private:
  template <class Buffers, class Call>
  static std::size_t Transfer(const Buffers& buffers, error_code& ec, const Call& call) {
    std::array<iovec, 64> pieces;
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
      const auto buffer = *it;
      if (buffer.size() == 0) continue;
      pieces[count++] =
          iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
      total += buffer.size();
    }
    ec = {};
    if (total == 0) return 0;
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t done = call(message);
      if (done > 0) return static_cast<std::size_t>(done);
      if (done == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = (errno == EAGAIN || errno == EWOULDBLOCK)
               ? error_code(net::error::would_block)
               : error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  int fd_;
};

// One connection: reads one request within the limits, runs its handler and the steps of its
// holds, sends the answer and closes. Everything it does runs on its own strand.
//
// A plain connection's socket stays a bare descriptor, outside the loop's polling, for as long
// as every read and write is done at once; it joins the loop (as the stream) only when it must
// wait. Most requests are read, answered and closed without that.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, Strand strand, UniqueFd socket, tcp protocol,
             std::string address)
      : server_(std::move(server)),
        strand_(std::move(strand)),
        bare_(std::move(socket)),
        protocol_(protocol),
        timer_(strand_),
        address_(std::move(address)),
        // Past the head and the body, only the head, a chunk's size line or the trailer section
        // is kept in it: its cap is the head limit, so none of these outgrows it.
        buffer_(server_->limits.max_head),
        memory_(server_->budget, address_) {}

  ~Connection() {
    if (id_) server_->registry->Remove(*id_);
  }

  void Start(ConnectionRegistry::Id id) {
    id_ = id;
    net::dispatch(strand_, Completion("Serving an HTTP request", [](Connection& c) { c.Begin(); }));
  }

  // From any thread: ends the connection whatever it is doing.
  void Close() {
    net::post(strand_, [self = this->shared_from_this()] {
      self->closed_ = true;
      self->timer_.cancel();
      self->CloseSocket();
    });
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  // The stream, the socket joining the loop first if it has not.
  Stream& Joined() {
    if (!stream_) {
      tcp::socket socket(strand_);
      error_code ec;
      socket.assign(protocol_, bare_.Get(), ec);
      // Should the loop refuse it, the stream's steps fail on a closed socket and end.
      if (!ec) bare_.Release();
      bare_.Reset();
      if constexpr (kSecure) {
        stream_.emplace(std::move(socket), *server_->tls);
      } else {
        stream_.emplace(std::move(socket));
      }
    }
    return *stream_;
  }
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(Joined()); }
  int Descriptor() { return stream_ ? Lowest().socket().native_handle() : bare_.Get(); }
  void CloseSocket() {
    error_code ignored;
    if (stream_) Lowest().socket().close(ignored);
    bare_.Reset();
  }
  const HttpServerLimits& Limits() const { return server_->limits; }

  // A completion handler that runs `step(*this, what the operation gives)` as one step of the
  // request, `doing` naming it in the log should it fail (see Contain).
  template <class Step>
  auto Completion(const char* doing, Step step) {
    return [self = this->shared_from_this(), doing, step = std::move(step)](const auto&... args) {
      self->Contain(doing, [&] { step(*self, args...); });
    };
  }

  // Runs one step of the request. An error escaping it is logged and ends the request: answered
  // with 500 when nothing of the answer has gone out yet, and closed.
  template <class Step>
  void Contain(const char* doing, const Step& step) noexcept {
    try {
      step();
      return;
    } catch (...) {
      LogEscapedError(doing, address_);
    }
    if (!answering_ && !closed_) {
      try {
        // Nothing the failed step left in the answer is trusted.
        response_ = HttpServerResponse();
        return Answer(500);
      } catch (...) {
        LogEscapedError("Answering an HTTP request with 500", address_);
      }
    }
    closed_ = true;
    CloseSocket();
  }

  void Begin() {
    // The head time runs from the connection's start, a deferred hand-over included; a TLS
    // handshake counts against it too.
    int waiting = 0;
    const bool handed_over_empty =
        server_->deferred_accept && ::ioctl(Descriptor(), FIONREAD, &waiting) == 0 && waiting == 0;
    head_deadline_ = std::chrono::steady_clock::now() + Limits().head_time -
                     (handed_over_empty ? kDeferAccept : std::chrono::seconds(0));
    if constexpr (kSecure) {
      Lowest().expires_at(head_deadline_);
      Joined().async_handshake(
          net::ssl::stream_base::server,
          Completion("The TLS handshake", [](Connection& c, const error_code& ec) {
            if (!ec) c.ReadHead();
          }));
    } else {
      ReadHead();
    }
  }

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(Limits().max_head);
    parser_->body_limit(Limits().max_body);
    if constexpr (!kSecure) {
      // A head that is in already is read here, without a wait and its timer.
      SocketNow now(Descriptor());
      error_code ec;
      http::read_header(now, buffer_, *parser_, ec);
      if (ec != net::error::would_block) return OnHead(ec);
    }
    // One limit for the whole head: a client trickling its lines cannot stretch it.
    Lowest().expires_at(head_deadline_);
    http::async_read_header(
        Joined(), buffer_, *parser_,
        Completion("Reading an HTTP request's head",
                   [](Connection& c, const error_code& ec, std::size_t) { c.OnHead(ec); }));
  }

  void OnHead(const error_code& ec) {
    if (ec) return Refuse(ec);
    if (const int refusal = TransferCodingRefusal(parser_->get()); refusal != 0) {
      return Answer(refusal);
    }
    try {
      request_ = RequestHead();
    } catch (...) {
      return Answer(400);
    }
    route_ = &server_->RouteFor("/" + request_.path);
    BodyAllowance allowed;
    if (route_->check) {
      try {
        allowed = route_->check(request_);
      } catch (...) {
        LogEscapedError("The head check of " + request_.method + " /" + request_.path, address_);
        return Answer(500);
      }
    }
    if (allowed.refuse != 0) return Answer(allowed.refuse);
    if (allowed.serves_login) server_->registry->SetServesLogin(*id_);
    // A declared length past the limits' cap was refused with the head, one past the check's is
    // here; a chunked body meets the cap as it comes.
    const std::size_t max_body = std::min(allowed.max_body, Limits().max_body);
    if (const auto length = parser_->content_length(); length && *length > max_body) {
      return Answer(413);
    }
    parser_->body_limit(max_body);
    if (!MultipartBoundary(Std(parser_->get()[http::field::content_type])).empty()) {
      if (!allowed.uploads) return Answer(415);
      // Its files go to disk as they arrive, within the per-file cap and the disk budget, so
      // memory is not charged.
      upload_.emplace(std::move(*parser_));
      parser_.reset();
      upload_->body_limit(max_body);
      auto& body = upload_->get().body();
      body.limits.max_file = Limits().max_upload_file;
      body.disk = std::make_shared<BudgetCharge>(server_->disk, address_);
      upload_->on_chunk_header(chunk_line_check_);
    } else {
      parser_->on_chunk_header(chunk_line_check_);
      // A form is held twice once read: the raw body and its parsed fields.
      copies_ = StartsWithIgnoringCase(Std(parser_->get()[http::field::content_type]),
                                       "application/x-www-form-urlencoded")
                    ? 2
                    : 1;
      if (const auto length = parser_->content_length();
          length && !memory_.Take(*length * copies_)) {
        return Answer(503);
      }
    }
    const auto& head = Head();
    if (EqualsIgnoringCase(Std(head[http::field::expect]), "100-continue")) {
      auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                        head.version());
      return http::async_write(
          Joined(), *proceed,
          Completion("Reading an HTTP request's body",
                     [proceed](Connection& c, const error_code& ec, std::size_t) {
                       if (!ec) c.ReadBody();
                     }));
    }
    ReadBody();
  }

  // The parser that reads this request's body.
  http::basic_parser<true>& Reading() {
    if (upload_) return *upload_;
    return *parser_;
  }
  const http::request_header<>& Head() {
    if (upload_) return upload_->get();
    return parser_->get();
  }

  void ReadBody() {
    if (Reading().is_done()) return Dispatch();
    if (!timing_body_) StartBodyClock();
    Lowest().expires_after(Limits().body_step_time);
    http::async_read_some(
        Joined(), buffer_, Reading(),
        Completion("Reading an HTTP request's body",
                   [](Connection& c, const error_code& ec, std::size_t) { c.OnBodyStep(ec); }));
  }

  void OnBodyStep(const error_code& ec) {
    if (too_slow_) return Answer(408);
    if (ec) return Refuse(ec);
    // A body without a declared length is charged as its storage grows.
    const std::size_t held = parser_ ? parser_->get().body().capacity() * copies_ : 0;
    if (held > memory_.Taken() && !memory_.Take(held - memory_.Taken())) return Answer(503);
    ReadBody();
  }

  // The body's rate is judged at the end of each window (see HttpServerLimits::body_window), on
  // the connection's timer, which serves the holds only once the body is read.
  void StartBodyClock() {
    timing_body_ = true;
    first_window_ = true;
    window_start_ = Arrived();
    AwaitWindowEnd();
  }

  void AwaitWindowEnd() {
    timer_.expires_after(Limits().body_window);
    timer_.async_wait(
        Completion("Timing an HTTP request's body", [](Connection& c, const error_code& ec) {
          if (!ec && c.timing_body_) c.OnWindowEnd();
        }));
  }

  void OnWindowEnd() {
    const std::size_t arrived = Arrived();
    if (!first_window_ && arrived - window_start_ < Limits().body_window_bytes) {
      // The read under way ends at once, and OnBodyStep answers.
      too_slow_ = true;
      timing_body_ = false;
      Lowest().cancel();
      return;
    }
    first_window_ = false;
    window_start_ = arrived;
    AwaitWindowEnd();
  }

  void StopBodyClock() {
    if (!timing_body_) return;
    timing_body_ = false;
    timer_.cancel();
  }

  // The body's own bytes that have reached the server: decoded by the parser, and for a body of
  // declared length also those waiting in the buffer or the socket, so that a server slow to read
  // them cuts no one. What waits of a chunked body may be framing, which buys no time.
  std::size_t Arrived() {
    const std::size_t decoded =
        upload_ ? upload_->get().body().received : parser_->get().body().size();
    if (Reading().chunked()) return decoded;
    int waiting = 0;
    if (::ioctl(Descriptor(), FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    return decoded + buffer_.size() + static_cast<std::size_t>(waiting);
  }

  // Bounds a chunk's size line (see kMaxChunkSizeDigits), called by the parser with the line in
  // buffer_, which it is parsing: the size's digits lie just before the extension.
  void CheckChunkLine(beast::string_view extension, error_code& ec) const {
    const char* const begin = static_cast<const char*>(buffer_.data().data());
    std::size_t digits = 0;
    for (const char* at = extension.data(); at > begin && digits <= kMaxChunkSizeDigits &&
                                            std::isxdigit(static_cast<unsigned char>(at[-1]));
         --at) {
      ++digits;
    }
    if (digits > kMaxChunkSizeDigits) ec = http::error::bad_chunk;
    if (extension.size() > kMaxChunkExtension) ec = http::error::bad_chunk_extension;
  }

  // A request that could not be read: answered when it broke a rule, else just closed.
  void Refuse(const error_code& ec) {
    StopBodyClock();
    if (ec == http::error::body_limit) return Answer(413);
    // An upload's file found no room: on the disk, or in its budget.
    if (ec == net::error::no_buffer_space) return Answer(503);
    // The buffer overflows only with a head, a chunk's size line or a trailer section in it.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return Answer(431);
    // A malformed request; a closed, timed-out or cut-off one just ends.
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      Answer(400);
    }
  }

  // An answer of the server's own, without a handler: the connection is closed after it.
  void Answer(int status) {
    response_.status = status;
    Send();
  }

  // The request as its head gives it: what a head check sees, and the handler once the body is
  // added.
  HttpServerRequest RequestHead() {
    const http::request_header<>& message = Head();
    HttpServerRequest in;
    in.method = std::string(Std(message.method_string()));
    const std::string_view target = Std(message.target());
    const auto question = target.find('?');
    const std::string path = UrlDecode(target.substr(0, question), false);
    in.path = std::string_view(path).starts_with('/') ? path.substr(1) : path;
    if (question != std::string_view::npos) in.query = ParseUrlEncoded(target.substr(question + 1));
    for (const auto& field : message) {
      const std::string name(Std(field.name_string()));
      const std::string value(Std(field.value()));
      if (EqualsIgnoringCase(name, "Cookie")) ParseCookieHeader(value, in.cookies);
      in.headers.emplace(name, value);
    }
    in.remote_address = address_;
    in.secure = kSecure;
    return in;
  }

  void AddBody(HttpServerRequest& in) {
    if (upload_) {
      // None without a body.
      if (auto& parts = upload_->get().body().receiver) {
        for (MultipartField& field : parts->TakeFields()) {
          in.form.emplace(std::move(field.name), std::move(field.value));
        }
        in.files = parts->TakeFiles();
      }
      return;
    }
    in.body = std::move(parser_->get().body());
    if (StartsWithIgnoringCase(in.Header("Content-Type"), "application/x-www-form-urlencoded")) {
      in.form = ParseUrlEncoded(in.body);
    }
  }

  void Dispatch() {
    read_whole_ = true;
    StopBodyClock();
    if (stream_) Lowest().expires_never();
    server_->registry->SetIdle(*id_, false);
    try {
      AddBody(request_);
    } catch (...) {
      return Answer(400);
    }
    head_only_ = request_.method == "HEAD";
    version_ = Head().version() == 10 ? 10 : 11;
    const HttpHandler& handler = route_->handler;
    RunStep([&] { handler(request_, response_); });
  }

  // Runs a handler or a hold's step, then holds or sends.
  void RunStep(const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      LogEscapedError("The HTTP handler of " + request_.method + " /" + request_.path, address_);
      response_.FailWithServerError();
    }
    if (response_.LivingLogin()) server_->registry->SetServesLogin(*id_);
    auto hold = response_.TakeHold();
    if (!hold) return Send();
    const unsigned generation = ++hold_generation_;
    timer_.expires_at(hold->until);
    timer_.async_wait(Completion("A held HTTP answer's step",
                                 [step = std::move(hold->step)](Connection& c, const error_code&) {
                                   // Woken early or at its time alike; only a closed connection
                                   // drops the step.
                                   if (c.closed_) return;
                                   c.RunStep([&] {
                                     if (step) step(c.response_);
                                   });
                                 }));
    hold->waker->OnWake([weak = this->weak_from_this(), generation] {
      const auto self = weak.lock();
      if (!self) return;
      net::post(self->strand_, [self, generation] {
        if (self->hold_generation_ == generation) self->timer_.cancel();
      });
    });
  }

  template <class Body>
  void Fill(http::response<Body>& out) {
    out.version(version_);
    out.result(static_cast<unsigned>(response_.status));
    for (const auto& [name, value] : response_.Headers()) {
      // Written by the server itself: every connection is closed after its answer.
      if (EqualsIgnoringCase(name, "Connection") || EqualsIgnoringCase(name, "Content-Length") ||
          EqualsIgnoringCase(name, "Transfer-Encoding")) {
        continue;
      }
      out.set(name, value);
    }
    for (const HttpCookie& cookie : response_.Cookies()) {
      out.insert(http::field::set_cookie, SetCookieHeaderValue(cookie));
    }
    // No page may be shown in another site's frame, where a login form could be overlaid.
    if (StartsWithIgnoringCase(response_.Header("Content-Type"), "text/html")) {
      out.set(http::field::x_frame_options, "DENY");
      out.insert("Content-Security-Policy", "frame-ancestors 'none'");
    }
    out.keep_alive(false);
  }

  void Send() {
    if (closed_) return;
    StopBodyClock();
    // The answer's pace is timed on the holds' timer: a late wake of a hold must not cancel it.
    ++hold_generation_;
    // The request is done with: its body's memory and files go back before the answer is written.
    request_ = HttpServerRequest();
    parser_.reset();
    upload_.reset();
    memory_.GiveBack();
    auto file = response_.TakeFile();
    if (head_only_) {
      auto out = std::make_shared<http::response<http::empty_body>>();
      Fill(*out);
      out->content_length(file ? file->size : response_.BodySize());
      return Write(std::move(out));
    }
    if (file && file->size > 0) {
      auto out = std::make_shared<http::response<http::file_body>>();
      Fill(*out);
      error_code ec;
      beast::file opened;
      opened.native_handle(file->fd.Release());
      out->body().reset(std::move(opened), ec);
      if (!ec) {
        out->prepare_payload();
        return Write(std::move(out));
      }
      response_.FailWithServerError();
    }
    auto out = std::make_shared<http::response<PiecesBody>>();
    Fill(*out);
    out->body() = response_.TakeBody();
    out->prepare_payload();
    Write(std::move(out));
  }

  // Writes in steps for as long as the client keeps taking the answer (see
  // HttpServerLimits::write_window).
  template <class Message>
  void Write(std::shared_ptr<Message> message) {
    answering_ = true;
    using Serializer = http::serializer<false, typename Message::body_type>;
    auto serializer = std::make_shared<Serializer>(*message);
    if constexpr (!kSecure) {
      // What the socket takes at once is written here, without a wait and its timer; most
      // answers end here.
      SocketNow now(Descriptor());
      error_code ec;
      while (!ec && !serializer->is_done()) http::write_some(now, *serializer, ec);
      if (!ec) return Finish();
      if (ec != net::error::would_block) return;
    }
    WriteStep(std::move(message), std::move(serializer));
  }

  template <class Message, class Serializer>
  void WriteStep(std::shared_ptr<Message> message, std::shared_ptr<Serializer> serializer) {
    if (!timing_write_) StartWriteClock();
    Lowest().expires_never();
    http::async_write_some(
        Joined(), *serializer,
        Completion("Writing an HTTP answer",
                   [message, serializer](Connection& c, const error_code& ec, std::size_t) {
                     if (ec) return;
                     if (serializer->is_done()) return c.Finish();
                     c.WriteStep(message, serializer);
                   }));
  }

  void StartWriteClock() {
    timing_write_ = true;
    write_window_start_ = BytesAcknowledged(Descriptor());
    AwaitWriteWindowEnd();
  }

  void AwaitWriteWindowEnd() {
    timer_.expires_after(Limits().write_window);
    timer_.async_wait(Completion("Timing an HTTP answer", [](Connection& c, const error_code& ec) {
      if (!ec && c.timing_write_) c.OnWriteWindowEnd();
    }));
  }

  // A client that took too little of its answer in the window is dropped; the write under way
  // then ends on the closed socket.
  void OnWriteWindowEnd() {
    const std::uint64_t taken = BytesAcknowledged(Descriptor());
    if (taken < write_window_start_ + Limits().write_window_bytes) {
      timing_write_ = false;
      closed_ = true;
      return CloseSocket();
    }
    write_window_start_ = taken;
    AwaitWriteWindowEnd();
  }

  void Finish() {
    if (timing_write_) {
      timing_write_ = false;
      timer_.cancel();
    }
    // Only lingering now: a new connection may take its place.
    server_->registry->SetIdle(*id_, true);
    if constexpr (kSecure) {
      Lowest().expires_after(kLingerTime);
      Joined().async_shutdown([self = this->shared_from_this()](const error_code&) {});
    } else {
      // A request read to its end with nothing after it leaves nothing a close could reset: the
      // client only closes now, and waiting for that costs a wake-up per request. The close sends
      // what is left of the answer and then the end, as a shutdown would.
      int waiting = 0;
      if (read_whole_ && buffer_.size() == 0 && ::ioctl(Descriptor(), FIONREAD, &waiting) == 0 &&
          waiting == 0) {
        return CloseSocket();
      }
      error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Lowest().expires_after(kLingerTime);
      Drain(std::make_shared<std::array<char, 16 * 1024>>());
    }
  }

  // One scratch buffer for all that is dropped, however much it is.
  void Drain(std::shared_ptr<std::array<char, 16 * 1024>> scratch) {
    if (drained_ >= kLingerBytes) return;
    auto& into = *scratch;
    Lowest().async_read_some(net::buffer(into),
                             [self = this->shared_from_this(), scratch = std::move(scratch)](
                                 const error_code& ec, std::size_t got) mutable {
                               if (ec) return;
                               self->drained_ += got;
                               self->Drain(std::move(scratch));
                             });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  Strand strand_;
  UniqueFd bare_;  // the socket until it joins the loop as the stream
  tcp protocol_;
  std::optional<Stream> stream_;
  net::steady_timer timer_;  // the body's rate windows, then the holds
  std::chrono::steady_clock::time_point head_deadline_;
  std::string address_;
  std::optional<ConnectionRegistry::Id> id_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<UploadParser> upload_;
  BudgetCharge memory_;     // the body's share of the memory budget
  std::size_t copies_ = 1;  // how many times the body is held once the request is made
  // The body's rate, while it is read.
  bool timing_body_ = false;
  bool first_window_ = true;
  bool too_slow_ = false;
  std::size_t window_start_ = 0;  // what had arrived when the window began
  // The parser keeps a reference to it.
  std::function<void(std::uint64_t, beast::string_view, error_code&)> chunk_line_check_ =
      [this](std::uint64_t, beast::string_view extension, error_code& ec) {
        CheckChunkLine(extension, ec);
      };
  const HttpServer::Impl::Route* route_ = nullptr;
  HttpServerRequest request_;
  HttpServerResponse response_;
  unsigned hold_generation_ = 0;
  // The answer's pace, while it waits for its client.
  bool timing_write_ = false;
  std::uint64_t write_window_start_ = 0;  // what the client had taken when the window began
  bool head_only_ = false;
  unsigned version_ = 11;
  bool closed_ = false;
  bool answering_ = false;   // some of the answer may have gone out
  bool read_whole_ = false;  // the request was read to its end
  std::size_t drained_ = 0;
};

template <class Stream>
std::function<void()> Admit(const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket,
                            tcp protocol, const std::string& address) {
  auto connection = std::make_shared<Connection<Stream>>(server, net::make_strand(server->context),
                                                         std::move(socket), protocol, address);
  const auto id =
      server->registry->Admit(address, [weak = std::weak_ptr<Connection<Stream>>(connection)] {
        if (const auto open = weak.lock()) open->Close();
      });
  // Without room the connection is simply closed.
  if (!id) return {};
  return [connection = std::move(connection), id = *id] { connection->Start(id); };
}

}  // namespace

bool HttpServer::Impl::Open(int port, bool secure) {
  error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "Could not open port %d\n", port);
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto listener = std::make_shared<Listener>(context, secure);
  tcp::acceptor& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR alone allows a quick restart; a second daemon on the port still fails.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && endpoint.protocol() == tcp::v6()) acceptor.set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  // Connections are taken in while some wait, without blocking.
  if (!ec) acceptor.non_blocking(true, ec);
  // The kernel rounds the deferral up to its SYN-ACK schedule: the shortest (one resend) keeps
  // the wait of a connection that sends nothing within the head time.
  if (!ec && limits.head_time > kDeferAccept) {
    const int seconds = static_cast<int>(kDeferAccept.count());
    deferred_accept = ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT,
                                   &seconds, sizeof seconds) == 0;
  }
  if (ec) {
    std::fprintf(stderr, "Could not open port %d\n", port);
    return false;
  }
  listeners.push_back(std::move(listener));
  return true;
}

void HttpServer::Impl::Accept(std::shared_ptr<Listener> listener) {
  Listener& on = *listener;
  on.acceptor.async_wait(
      tcp::acceptor::wait_read,
      [self = shared_from_this(), listener = std::move(listener)](const error_code& ec) {
        if (ec != net::error::operation_aborted) self->OnConnections(listener);
      });
}

void HttpServer::Impl::OnConnections(const std::shared_ptr<Listener>& listener) {
  // The connections waiting are taken in together and served one after another on this thread:
  // handing each to another thread costs more than serving it.
  std::array<std::function<void()>, kAcceptBatch> serve;
  {
    const std::lock_guard lock(listener->mutex);
    tcp::acceptor& acceptor = listener->acceptor;
    if (!acceptor.is_open()) return;
    std::size_t taken = 0;
    bool fault = false;
    for (std::size_t tries = 0; taken < serve.size() && tries < 2 * serve.size(); ++tries) {
      tcp::endpoint peer;
      socklen_t length = static_cast<socklen_t>(peer.capacity());
      const int socket =
          ::accept4(acceptor.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket < 0) {
        // One that gave up while waiting is skipped.
        if (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) continue;
        fault = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      peer.resize(length);
      serve[taken++] = Admit(UniqueFd(socket), peer, listener->secure);
    }
    if (fault) {
      // Out of descriptors or a like fault: try again shortly instead of spinning.
      auto pause = std::make_shared<net::steady_timer>(context, std::chrono::milliseconds(100));
      pause->async_wait([self = shared_from_this(), listener, pause](const error_code&) {
        const std::lock_guard lock(listener->mutex);
        if (listener->acceptor.is_open()) self->Accept(listener);
      });
    } else {
      // Another thread may take the next connections in while these are served.
      Accept(listener);
    }
  }
  for (const auto& start : serve) {
    if (start) start();
  }
}

std::function<void()> HttpServer::Impl::Admit(UniqueFd socket, const tcp::endpoint& peer,
                                              bool secure) {
  const std::string address = NormaliseRemoteAddress(peer.address().to_string());
  // Connections keep the server's shared part alive while they finish.
  const std::shared_ptr<Impl> self = shared_from_this();
  if (secure) {
    return platform::Admit<beast::ssl_stream<beast::tcp_stream>>(self, std::move(socket),
                                                                 peer.protocol(), address);
  }
  return platform::Admit<beast::tcp_stream>(self, std::move(socket), peer.protocol(), address);
}

HttpServer::HttpServer(EventLoop& loop, ServerOptions options, HttpHandler router, std::string host)
    : impl_(std::make_shared<Impl>(loop.Context(), std::move(options), std::move(router),
                                   std::move(host))) {}

HttpServer::HttpServer(ServerOptions options, HttpHandler router, std::string host)
    : own_loop_(std::make_unique<EventLoop>()),
      impl_(std::make_shared<Impl>(own_loop_->Context(), std::move(options), std::move(router),
                                   std::move(host))) {}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::AddPrefixHandler(const std::string& prefix, HttpHandler handler, HeadCheck check) {
  impl_->prefix_routes.emplace_back(prefix, Impl::Route{std::move(handler), std::move(check)});
}

void HttpServer::SetHeadCheck(HeadCheck check) {
  impl_->router.check = std::move(check);
}

void HttpServer::SetLimits(const HttpServerLimits& limits) {
  impl_->limits = limits;
}

bool HttpServer::ServesHttps() const {
  return impl_->https;
}

bool HttpServer::Listen() {
  Impl& server = *impl_;
  if (server.started) return true;
  server.started = true;
  server.registry.emplace(server.limits.connections_per_address, server.limits.connections_total,
                          server.limits.share_when_full);
  server.budget =
      std::make_shared<BodyBudget>(BodyBudget::Held::kInMemory, server.limits.body_memory);
  server.disk =
      std::make_shared<BodyBudget>(BodyBudget::Held::kOnDisk, server.limits.upload_disk_total,
                                   server.limits.upload_disk_per_address);
  // Every port is opened before any is served, so a port that fails leaves nothing running.
  if (!server.Open(server.options.port, false)) {
    server.started = false;
    return false;
  }
  // Without a certificate no TLS handshake can succeed: a listener would only fail every client,
  // and could keep the daemon from starting where the HTTPS port is taken or privileged.
  if (!server.options.certificate.empty()) {
    const std::string& certificate = server.options.certificate;
    net::ssl::context tls(net::ssl::context::tls_server);
    error_code ec;
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3,
                    ec);
    if (server.limits.release_tls_buffers)
      SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    if (!ec) tls.use_certificate_chain_file(certificate, ec);
    if (!ec) tls.use_private_key_file(certificate, net::ssl::context::pem, ec);
    if (ec) {
      std::fprintf(stderr, "HTTPS is off: the certificate %s could not be loaded\n",
                   certificate.c_str());
    } else {
      server.tls.emplace(std::move(tls));
      if (!server.Open(server.options.secure_port, true)) {
        server.listeners.clear();
        server.started = false;
        return false;
      }
      server.https = true;
    }
  }
  for (const auto& listener : server.listeners) {
    const std::lock_guard lock(listener->mutex);
    server.Accept(listener);
  }
  if (own_loop_) own_loop_->Start();
  return true;
}

void HttpServer::Stop() {
  Impl& server = *impl_;
  if (!server.started) return;
  server.started = false;
  for (const auto& listener : server.listeners) {
    const std::lock_guard lock(listener->mutex);
    error_code ignored;
    listener->acceptor.close(ignored);
  }
  server.registry->CloseAll(kStopWait);
  if (own_loop_) own_loop_->Stop();
  server.listeners.clear();
  server.https = false;
}

}  // namespace platform
