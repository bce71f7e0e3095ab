// The daemon's HTTP and HTTPS server: two listeners sharing one set of handlers, served
// asynchronously on an event loop.
//
// Handlers run on the loop WITHOUT the module lock: a handler that touches shared state takes
// platform::ModuleLock itself. A handler never waits: an answer that must wait (a delay, a unit's
// or a camera's answer) is held with HttpServerResponse::Hold, and no thread is parked meanwhile.
// Every connection carries one answer and is closed after it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_server/request.h"
#include "platform/http_server/response.h"
#include "platform/server_options.h"

namespace platform {

class EventLoop;

using HttpHandler = std::function<void(const HttpServerRequest&, HttpServerResponse&)>;

// What a request may send as its body, decided from its head before a byte of the body is read.
struct BodyAllowance {
  // When not 0, the request is answered at once with this status; its body is not read.
  int refuse = 0;
  // The largest body taken (413 past it, for every transfer encoding); never more than
  // HttpServerLimits::max_body. Default: max_body.
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  // Whether a multipart body's file parts may be written to disk. A multipart body at a request
  // without it is refused (415) before any of its body is read.
  bool uploads = false;
  // The request comes with a living login: its connection is given up last when room is needed.
  bool serves_login = false;
};
// Decides a request's allowance from the request without its body (method, path, query, headers,
// cookies, remote address, secure; form, files and body empty). Runs on the loop without the
// module lock, before any "100 Continue" is sent.
using HeadCheck = std::function<BodyAllowance(const HttpServerRequest& head)>;

// What keeps one client from hurting another.
struct HttpServerLimits {
  // The whole request head must arrive within this, counted from the connection's start; each
  // read of the body within the step time.
  std::chrono::milliseconds head_time{10'000};
  std::chrono::milliseconds body_step_time{10'000};
  // A body must keep coming at 1 kB/s: after its first window (10 s, anything goes), each further
  // window must bring at least body_window_bytes (10 kB) unless the body ends in it, or the body
  // is cut with 408. Measured per window, so that a burst at the start buys no long trickle
  // after it. The body's own bytes count, read or not; a chunked body's size lines, extensions
  // and trailer do not, so padding them buys no time. A byte every 2 s is cut after 20 s; the
  // largest body (16 MB) kept at the rate may still take 4.5 hours.
  std::chrono::milliseconds body_window{10'000};
  std::size_t body_window_bytes = 10 * 1024;
  // A request's head, its trailer section and each chunk's size line (with its extensions) must
  // each fit in this; past it the answer is 431. A size line is bounded further, to what a real
  // client sends: 16 digits and an extension of 256 bytes (400 past either). Only the chunked
  // transfer coding is taken, as the last and only once: 400 when the last is another or none
  // of a Transfer-Encoding, 501 for another before it.
  std::size_t max_head = 32 * 1024;
  // Each port has places of its own (HTTP these, HTTPS the tls_ ones below) and a waiting room of
  // its own, so that a flood on one costs nothing on the other. Who gets room when it is short is
  // ConnectionRegistry's rules (connection_registry.h): known addresses first, then shared by
  // address. N strangers leave another at least total / (N + 1) places, rounded down: of 512, 2 on
  // a home network (a /24, at most 253 other hosts), a page and its held post; where they
  // outnumber the places, its turn (see settle_time). 128 per address leaves three quarters of
  // the whole to the others.
  std::size_t connections_per_address = 128;
  std::size_t connections_total = 512;
  // An address from which a living login was shown (a login, or a request carrying one) is known
  // for 30 days after the last, as long as a login itself may live: the owner who logged in once
  // keeps the place of a stranger on the home network, whose device can take any number of
  // addresses and time its connections as it likes, but has no password. Renewed by every request
  // of a living login (an open admin page pings every 20 s). A login kept across a restart makes
  // its address known from the start, for what is left of it (HttpServer::KnowLogin): the owner's
  // first request after a restart is not a stranger's. At most 64 are known so, a household's
  // devices with room to spare; the one that would stay known the shortest is forgotten first. A
  // stranger who takes a known address (a device may set any address on the home network) gets
  // only its precedence, never its logins. The stored cameras' addresses are known whatever their
  // logins (HttpServer::SetPreferredAddresses): their trigger call sets off the alarm. The local
  // host's own address (127.0.0.1, ::1) is never known: the remote-access tunnel brings every
  // remote client from it, so a login shown there would put anyone who reaches the relay first.
  std::chrono::hours known_for{30 * 24};
  std::size_t known_addresses = 64;
  // A stranger's busy connection is taken for another stranger only once 2 s old: a browser's
  // connection is done with its handshake, its request and its answer in far less, so a page that
  // got ahead by free places loses none of its own to a flood coming back, whose newcomers wait
  // for the page's places meanwhile. Where addresses outnumber places, an address's only place
  // goes by turns, to one that has used places this much less lately (ConnectionRegistry's rule
  // 5): a page holds them for moments, so it takes a flood's turn as soon as the flood's place
  // settles, and a flood never takes a page's.
  std::chrono::milliseconds settle_time{2'000};
  // An address whose only place was taken takes no other's for 10 s, so places go round no faster
  // than one taking in 10 s for each address that wants one; and a full waiting room gives way only
  // to an address that weighs this much less (ConnectionRegistry's rule 10).
  std::chrono::milliseconds rotation_time{10'000};
  // A waiter is let go after 30 s: a page's connection is done with in far less, and a browser
  // waits for a handshake tens of seconds. 8 per address: a page's 6 and some. 1024 for each port:
  // with the places, more than a home network's addresses (kHomeNetworkHosts), so that a flood
  // from all of them turns no newcomer away. Their descriptors count in the fit to the open-file
  // limit (FitToOpenFiles).
  std::chrono::milliseconds waiting_time{30'000};
  std::size_t waiting_per_address = 8;
  std::size_t waiting_total = 1024;
  std::size_t tls_waiting_total = 1024;
  // The HTTPS port's places: a TLS stream keeps some 100 kB whatever its client does (its two
  // 17 kB record buffers and its 17 kB buffer pair, besides OpenSSL's, which are given back
  // between records), one waiting for its handshake some 150 kB, so 512 connections over HTTPS
  // would cost 50 to 72 MB. 128 cost some 25 MB, and up to 35 MB when clients that handshake
  // together come back as soon as they are cut (bench_stranger): within 40 MB. A home's browsers
  // hold a few at a time, each closed after its answer. A quarter of them per address, as for
  // HTTP. Fewer than a home network has addresses: a flood over HTTPS from 128 of them makes the
  // strangers' places go by turns, while a known address comes first.
  std::size_t tls_connections_per_address = 32;
  std::size_t tls_connections_total = 128;
  // Off: each answer of a file holds a descriptor of its own, and a process that can open no more
  // files leaves newcomers in the kernel's queue, as before (for comparison in the benchmarks).
  bool guard_descriptors = true;
  // An answer is written for as long as its client keeps up with write_window_bytes (1 kB) in
  // every write_window (30 s), however slow its link: slowness alone is no fault, since a slow
  // reader holds no room the sharing cannot take back and a file many answers send is held once.
  // What it took counts as acknowledged by its TCP stack, so an answer waiting in socket buffers
  // buys no time: a reader slowly emptying a large receive buffer shows nothing meanwhile (with
  // 64 kB, 1 kB/s is dropped). That count moves in steps: a small receive window opens again only
  // some segments at a time (a 2 kB receive buffer on a 1500-byte link: 2.2 kB after every second
  // or third read of 1 kB), so a client reading at the pace can show nothing for three windows. It
  // may therefore fall write_lag_windows (4) windows' bytes behind the pace before it is dropped;
  // what it took ahead earns no credit. Judged every quarter window: a client that takes nothing
  // is dropped after four windows (two minutes), one that stops within four.
  std::chrono::milliseconds write_window{30'000};
  std::size_t write_window_bytes = 1024;
  std::size_t write_lag_windows = 4;
  // After its answer a connection lingers: over HTTPS the close alert goes out, then its sending
  // side is shut and what the client still sends is read and dropped (undecrypted), and only then
  // is it closed. Closing with bytes unread would reset the connection, and a reset can destroy
  // the answer at the client before it is read: a refused body's client reads only once it has
  // sent it all. So the linger lasts for as long as the client keeps sending, at most
  // linger_time (30 s: a 16 MB body on a slow link) and linger_bytes (32 MB, twice the largest
  // body), and ends once the client closes or sends nothing for linger_quiet (2 s). A lingering
  // connection is idle: a newcomer may take its place.
  std::chrono::milliseconds linger_time{30'000};
  std::chrono::milliseconds linger_quiet{2'000};
  std::size_t linger_bytes = 32 * 1024 * 1024;
  // A connection closed before it was read (refused, or let go from its wait) whose client may
  // still be sending is drained so too, within linger_quiet and linger_bytes, but for
  // turned_away_time at most (5 s): a client that sends its whole request before it reads, as most
  // do, reads the 503 once it has sent it, within a second on a home network for all but the
  // largest bodies, and it holds no place that a newcomer could take back (see
  // kTurnedAwayDraining). One done sending (a head announcing no body, a whole TLS hello) is
  // closed at once.
  std::chrono::milliseconds turned_away_time{5'000};
  // Bodies above this get 413 whatever their transfer encoding; above the largest upload the
  // daemon takes (a stored file restored, 10 MB).
  std::size_t max_body = 16 * 1024 * 1024;
  // A multipart body's files are streamed to temporary files, each within this cap (413 past
  // it), and are never held in memory; only where a head check allows uploads.
  std::size_t max_upload_file = 10 * 1024 * 1024;
  // The bytes of uploaded files on disk at once, for one client address and in all; counted as
  // they are written and given back when the request and its files are released. An upload
  // that does not fit gets 503 (its files removed). One address may send three of the largest
  // uploads (a stored file restored, 10 MB) at once; two addresses fill the whole, which keeps a
  // temporary folder in memory (a small box) from losing more than 64 MB.
  std::size_t upload_disk_per_address = 32 * 1024 * 1024;
  std::size_t upload_disk_total = 64 * 1024 * 1024;
  // The bodies held in memory at once, a url-encoded form counted twice (its raw body and its
  // parsed fields); a body that does not fit gets 503.
  std::size_t body_memory = 64 * 1024 * 1024;
};

// What the connection caps cost in open files: at start the daemon shrinks the caps and the
// waiting rooms to fit its limit (open_files.h), so that no answer fails and no newcomer waits
// unaccepted for want of a descriptor. A connection holds at most three: its socket, its answer's
// file (one that many answers send is open once for all of them) and, while an open admin page's
// upload is handled, that upload's temporary file; a waiting newcomer its socket alone.
inline constexpr std::size_t kDescriptorsPerConnection = 3;
// Kept for the daemon's own work beside the connections: standard streams, the listeners with the
// spare descriptor each keeps for a full process, the loop, the units' UDP sockets, a store's
// atomic write, a mail being sent, the hue bridges' and the cameras' requests, a child program's
// pipes, some 40 at the busiest with a dozen cameras; and each port's connections turned away
// that drain (kTurnedAwayDraining), 64 more at the most. The rest is headroom for more cameras.
inline constexpr std::size_t kOwnDescriptors = 128;
// The connections of each port closed before they were read that drain at once (see
// HttpServerLimits::turned_away_time), each holding its descriptor: the pages of five devices
// turned away together, six connections each. A client that reads its 503 ends its side within a
// round trip, so only one that keeps its end up holds its descriptor for long. They are shared by
// address: when they are full, the address holding the most gives up the one heard from longest
// ago (a reset, should its client send more), so that an address's refusals end its own drains,
// never those of an address holding fewer (TurnedAway). Their descriptors come out of
// kOwnDescriptors.
inline constexpr std::size_t kTurnedAwayDraining = 32;
// A home network's addresses: a /24 holds 254 hosts, the daemon's among them, so 253 others, the
// owner one of them. Where a port's places and waiting room together hold fewer, a flood from as
// many addresses as they hold can turn away the newcomers of addresses not known (rule 10 of
// connection_registry.h); where its places alone hold fewer, places go by turns (rule 5).
inline constexpr std::size_t kHomeNetworkHosts = 254;

class HttpServer {
 public:
  // `router` answers every request that no prefix handler takes, whatever its method. `host` is
  // the address to listen on; IPv4 by default, as units, cameras and stored addresses are. The
  // first form serves on `loop`, which must outlive the server; the second on a loop of its own.
  HttpServer(EventLoop& loop, ServerOptions options, HttpHandler router,
             std::string host = "0.0.0.0");
  HttpServer(ServerOptions options, HttpHandler router, std::string host = "0.0.0.0");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Gives every request whose path starts with `prefix` (e.g. "/ui/") to `handler` instead of the
  // router, its body allowed by `check`. Only before Listen(). A path without a check gets the
  // default allowance: up to the limits' max_body, no uploads.
  void AddPrefixHandler(const std::string& prefix, HttpHandler handler, HeadCheck check = {});
  // The router's head check. Only before Listen().
  void SetHeadCheck(HeadCheck check);
  // Only before Listen().
  void SetLimits(const HttpServerLimits& limits);

  // Opens the ports and starts serving. False when a port cannot be opened; the daemon then ends
  // with exit status 255. HTTPS is served only when the options name a certificate that loads.
  bool Listen();
  // Stops listening, closes every connection and waits until their handlers have finished.
  void Stop();

  bool ServesHttps() const;

  // Addresses whose connections come first when places are short, as those of a living login do,
  // in place of the last such list: the stored cameras', whose trigger call sets off the alarm.
  // Only after Listen(); from any thread.
  void SetPreferredAddresses(std::vector<std::string> addresses);
  // A login shown from `address` before the start lives `remaining` more: the address comes first
  // as after a living login shown now, for that long at most (known_for). Only after Listen();
  // from any thread.
  void KnowLogin(const std::string& address, std::chrono::seconds remaining);

  // The part that open connections share and keep alive; defined with the server.
  struct Impl;

 private:
  std::unique_ptr<EventLoop> own_loop_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
