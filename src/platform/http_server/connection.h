// One connection of the HTTP server, from its request's head to its close. Internal to the
// server: compiled for each stream, its request (plain_connection.cpp, tls_connection.cpp) apart
// from its answer (connection_answer.h).
#pragma once

#include <boost/asio/dispatch.hpp>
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/escaped_error.h"
#include "platform/http_server/answer_pace.h"
#include "platform/http_server/beast.h"
#include "platform/http_server/bodies.h"
#include "platform/http_server/body_budget.h"
#include "platform/http_server/connection_registry.h"
#include "platform/http_server/framing.h"
#include "platform/http_server/impl.h"
#include "platform/http_server/multipart_body.h"
#include "platform/http_server/socket_now.h"
#include "platform/http_server/turned_away.h"
#include "platform/http_server/waiting_log.h"
#include "platform/ignoring_case.h"
#include "platform/unique_fd.h"

namespace platform::http_server_detail {

using Strand = net::strand<net::io_context::executor_type>;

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
        counted_(server_->connection_memory->Count()),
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
    if (id_) Places().Remove(*id_);
  }

  // Takes the connection's place on the accepting thread in accept order, which decides which
  // connection is oldest (see ConnectionRegistry::Admit). Gives what then starts it: its service,
  // its wait for its turn, or when it is refused its end, outside the listener's lock.
  std::function<void()> Enter(bool out_of_descriptors) {
    const Turn turn = TakePlace(out_of_descriptors);
    if (turn.refused) return [self = this->shared_from_this()] { self->End(); };
    return [self = this->shared_from_this(), turn] {
      net::dispatch(self->strand_, self->Completion("Serving an HTTP request",
                                                    [turn](Connection& c) { c.Go(turn); }));
    };
  }

  // From any thread: ends the connection whatever it is doing.
  void Close() {
    net::post(strand_, [self = this->shared_from_this()] { self->End(); });
  }

  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

 private:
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
  // The places of the connection's port: each port has its own, so that a flood on one costs
  // nothing on the other.
  ConnectionRegistry& Places() { return kSecure ? *server_->tls_registry : *server_->registry; }
  WaitingLog& Waiters() { return kSecure ? *server_->tls_waiting_log : *server_->waiting_log; }
  TurnedAway& TurnedAwayHere() {
    return kSecure ? *server_->tls_turned_away : *server_->turned_away;
  }
  void SetState(ConnectionRegistry::State state) {
    if (id_) Places().SetState(*id_, state);
  }
  // The connection serves a living login: it goes last when room is needed, and its address is
  // known from now on (KnownAddresses).
  void ShowsLivingLogin() {
    if (id_) Places().SetServesLogin(*id_);
    server_->known->ShowedLogin(address_);
  }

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

  // Where the connection stands in taking its place: refused, waiting in its port's waiting room,
  // or (neither) holding it.
  struct Turn {
    bool refused = false;
    bool waits = false;
    ConnectionRegistry::Id ticket = 0;
    ConnectionRegistry::TimePoint retry = ConnectionRegistry::TimePoint::max();
  };

  Turn TakePlace(bool out_of_descriptors) {
    // A browser's spare connection, made before it has a request to send, is handed over by the
    // deferred accept without a byte: its address's waiters that have sent go first.
    int arrived = 0;
    const auto first_bytes = ::ioctl(bare_.Get(), FIONREAD, &arrived) == 0 && arrived == 0
                                 ? ConnectionRegistry::FirstBytes::kNotYet
                                 : ConnectionRegistry::FirstBytes::kArrived;
    const auto admission = Places().Admit(
        address_,
        [weak = this->weak_from_this()] {
          if (const auto open = weak.lock()) open->Close();
        },
        // Holds the connection while it waits, so that a place given to it is always taken.
        [self = this->shared_from_this()](ConnectionRegistry::Id id) {
          net::post(self->strand_, self->Completion("Giving an HTTP connection its place",
                                                    [id](Connection& c) { c.OnTurn(id); }));
        },
        out_of_descriptors, first_bytes);
    switch (admission.outcome) {
      case ConnectionRegistry::Outcome::kAdmitted:
        id_ = admission.id;
        return {};
      case ConnectionRegistry::Outcome::kWaiting:
        return {false, true, admission.id, admission.retry};
      case ConnectionRegistry::Outcome::kRefused:
        break;
    }
    return {true};
  }

  // Serves the connection once it holds its place; until then it waits, unread and with no TLS
  // state, within the waiting time.
  void Go(const Turn& turn) {
    if (turn.waits) {
      waiting_ = Waiters().Wait();
      // Its wait may have ended before this step: the log looks at the room after it left too.
      if (id_ || closed_) waiting_.Reset();
    }
    if (closed_) return;
    if (turn.refused) return End();
    if (!turn.waits) return Begin();
    // Its turn may have come before this step.
    if (id_) return;
    wait_end_ = std::chrono::steady_clock::now() + Limits().waiting_time;
    AwaitTurn(turn);
  }

  // Waits for the connection's turn: a place freed (OnTurn), or the time a place it may take
  // settles, when it tries again.
  void AwaitTurn(const Turn& turn) {
    timer_.expires_at(std::min(turn.retry, wait_end_));
    timer_.async_wait(Completion(
        "Waiting for an HTTP connection's place", [turn](Connection& c, const error_code& ec) {
          if (ec) return;
          if (std::chrono::steady_clock::now() >= c.wait_end_ || c.ClientGone()) {
            if (c.Places().StopWaiting(turn.ticket)) c.End();
            return;
          }
          const auto again = c.Places().Retry(turn.ticket);
          if (again.outcome == ConnectionRegistry::Outcome::kWaiting) {
            c.AwaitTurn({false, true, turn.ticket, again.retry});
          }
        }));
  }

  // Whether the client of a waiting connection, whose socket is not read, has closed or reset it.
  bool ClientGone() {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(Descriptor(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
           info.tcpi_state != TCP_ESTABLISHED;
  }

  // A waiting connection's turn has come.
  void OnTurn(ConnectionRegistry::Id id) {
    id_ = id;
    waiting_.Reset();
    timer_.cancel();
    if (closed_) return;
    Begin();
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
    if (allowed.serves_login) ShowsLivingLogin();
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
    SetState(ConnectionRegistry::State::kBusy);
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
    if (response_.LivingLogin()) ShowsLivingLogin();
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
    // Its read completes only after this step, so a client gone already ends the hold's wait too.
    WatchForClose();
  }

  // Ends the connection at once, whatever waits on its timer: a connection kept only by a pending
  // wait would hold its socket and its place until the wait ran out. One never read (it held no
  // place, so its socket is still bare) ends as TurnedAway says, apart from the connection.
  void End() {
    timing_write_ = false;
    closed_ = true;
    waiting_.Reset();
    timer_.cancel();
    if (!id_ && bare_.Valid()) TurnedAwayHere().End(std::move(bare_), protocol_, address_);
    CloseSocket();
  }

  // The answer, in connection_answer.h: compiled apart from the request.
  template <class Body>
  void Fill(http::response<Body>& out);
  void Send();
  template <class Message>
  void Write(std::shared_ptr<Message> message);
  template <class Message, class Serializer>
  void WriteStep(std::shared_ptr<Message> message, std::shared_ptr<Serializer> serializer);
  void WriteBuffers(std::vector<net::const_buffer> buffers,
                    std::function<void(Connection&, std::size_t)> written);
  void StartWriteClock();
  void AwaitPaceCheck();
  void OnPaceCheck();

  // How the connection ends, in connection_end.h: the close watch while an answer is held, then
  // the staged close and the linger after the answer.
  void WatchForClose();
  bool StopWatchingForClose();
  void Finish();
  void Linger();
  void Drain(std::shared_ptr<std::array<char, 16 * 1024>> scratch);

  std::shared_ptr<HttpServer::Impl> server_;
  // Counted until its buffers are freed: a crowd's memory goes back once it has gone.
  ConnectionMemory::Counted counted_;
  Strand strand_;
  UniqueFd bare_;  // the socket until it joins the loop as the stream
  tcp protocol_;
  std::optional<Stream> stream_;
  net::steady_timer timer_;  // the body's rate windows, then the holds
  std::chrono::steady_clock::time_point head_deadline_;
  std::string address_;
  std::optional<ConnectionRegistry::Id> id_;        // its place
  std::chrono::steady_clock::time_point wait_end_;  // of its wait for a place
  WaitingLog::Waiting waiting_;                     // counted in its port's waiters meanwhile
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
        CheckChunkLine(buffer_, extension, ec);
      };
  const HttpServer::Impl::Route* route_ = nullptr;
  HttpServerRequest request_;
  HttpServerResponse response_;
  unsigned hold_generation_ = 0;
  // The answer's pace, while it waits for its client.
  bool timing_write_ = false;
  AnswerPace pace_{Limits().write_window_bytes, Limits().write_window, Limits().write_lag_windows};
  bool head_only_ = false;
  unsigned version_ = 11;
  bool closed_ = false;
  bool watching_close_ = false;      // the close watch's read is under way
  bool watch_marked_ = false;        // the socket's low-water mark is the watch's
  bool answer_waits_ = false;        // for the close watch's read to end
  std::size_t sent_while_held_ = 0;  // what the client sent after its request, on the wire
  bool answering_ = false;           // some of the answer may have gone out
  bool read_whole_ = false;          // the request was read to its end
  std::chrono::steady_clock::time_point linger_end_;
  std::size_t drained_ = 0;
  // The write under way: its buffers, and what follows once it is done.
  std::vector<net::const_buffer> writing_;
  std::function<void(Connection&, std::size_t)> written_;
};

template <class Stream>
std::function<void()> Admit(const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket,
                            tcp protocol, const std::string& address, bool out_of_descriptors) {
  return std::make_shared<Connection<Stream>>(server, net::make_strand(server->context),
                                              std::move(socket), protocol, address)
      ->Enter(out_of_descriptors);
}

}  // namespace platform::http_server_detail
