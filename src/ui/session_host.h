// Keeps the browser sessions: opens them at the admin entry, answers the toolkit's own requests
// (events, heartbeats, downloads, its scripts) and ends sessions whose browser went silent or
// whose user was idle too long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http_server/http_server.h"
#include "ui/named_style.h"
#include "ui/session.h"
#include "ui/static_file.h"
#include "ui/transport.h"

namespace ui {

// The id of the element whose inner HTML the browser shows when its session has ended.
inline constexpr const char* kDisconnectCaptionId = "lv-disconnect-caption";

// The header in which every event post and heartbeat carries its page's token, so that a
// request is checked from its head, before a byte of its body is read or parsed.
inline constexpr const char* kTokenHeader = "x-lv-token";

// The largest event post taken (413 past it). The largest event a view sends carries every text
// entry of the page typed to its longest (TextEntry::MaxLength) in characters of three bytes:
// 215 kB with the daemon settings panel open, the view with the most text (measured in
// tests/admin/daemon/largest_event_test.cpp). A real event is a few hundred bytes.
inline constexpr std::size_t kMaxEventPost = 256 * 1024;
// The JSON values of one event post at most (each scalar, array and object counts): a run of 500
// Shown events with a page's changed values stays far below it.
inline constexpr std::size_t kMaxEventValues = 20'000;
// The body of a heartbeat (it carries none) and of any other request to the toolkit.
inline constexpr std::size_t kMaxPlainPost = 1024;

// How a host ties each session to the login that opened it. Unset parts check nothing.
struct LoginChecks {
  // The client of a request as its login is bound to it (address, proxy header, browser): a
  // session answers only the client that opened it.
  std::function<std::string(const HttpRequest&)> client_of;
  // Whether `login` still lives for `client`; a session whose login has ended ends. Called under
  // the module lock.
  std::function<bool(const std::string& login, const std::string& client)> lives;
};

struct SessionHostOptions {
  std::chrono::milliseconds contact_limit{60000};  // browser silent this long: session ends
  std::chrono::milliseconds heartbeat{20000};      // how often the browser makes contact
  std::string web_dir;       // lv-ui.js, lv-ui.css and node_modules/leaflet; "" = built-in default
  std::string map_tiles;     // tile URL template; "" = LUMIVANTA_MAP_TILES or a key-less default
  std::string pictures_dir;  // PNG pictures served as /ui/pictures/<name>.png; "" = none
  // What the browser shows while the page loads, and while it cannot reach the server.
  std::string launch_text = "Launching...";
  std::string offline_text = "The application has gone off-line. Please try again later.";
  // Rules the page carries after the named styles: the look of one application's page.
  std::string page_css;
  std::function<Session::Clock::time_point()> now;  // the clock; tests replace it
};

// The URL under which a host serves the picture `name` ("f1" -> "/ui/pictures/f1.png").
std::string PictureURL(const std::string& name);

class HeldPost;

class SessionHost {
 public:
  using Factory = std::function<std::shared_ptr<Session>()>;

  explicit SessionHost(SessionHostOptions options = {});
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // The styles whose CSS rules every page carries, in this order.
  void SetStyles(std::vector<std::shared_ptr<const NamedStyle>> styles);
  // Ties the sessions to their logins. Before the host serves.
  void SetLoginChecks(LoginChecks checks) { logins_ = std::move(checks); }

  // The admin entry, after its password check: a new session (every page load makes one) and
  // the answer that shows its page and sets the session cookie. `login` names the login that
  // passed the check, so that its end can end the session too.
  HttpResponse OpenSession(const HttpRequest& request, const Factory& factory,
                           std::string login = {});

  // Answers the toolkit's requests (paths under /ui/); false leaves the request to others.
  bool Handle(const HttpRequest& request, HttpResponse& response);
  // What a request under /ui/ may send, from its head (no body): an event post or heartbeat only
  // for its session's own client, with the page's token, while the session's login lives; a
  // multipart body (an upload) only to an event post so admitted. Call without the module lock.
  platform::BodyAllowance CheckHead(const HttpRequest& head);

  // Ends the sessions whose browser is silent past the contact limit or whose user is idle past
  // the session's Timeout. Call without the module lock held.
  void Sweep();
  // Ends the sessions opened with `login` (none for ""): their views close and save, and their
  // browsers find them gone. Under the module lock or without it.
  void EndSessionsOf(std::string_view login);
  // Ends every open session as an idle end would, so that its views close and save; for the
  // daemon's shutdown.
  void EndAll();
  // Sweeps on a thread of its own every `period` until the host ends.
  void StartSweeper(std::chrono::milliseconds period = std::chrono::milliseconds(1000));

  std::size_t SessionCount() const;
  std::shared_ptr<Session> FindSession(const std::string& identifier) const;

 private:
  friend class HeldPost;
  HttpResponse HandleEvent(const HttpRequest& request, const std::shared_ptr<Session>& session);
  HttpResponse HandleFile(const std::string& token, const std::shared_ptr<Session>& session);
  bool ServeStatic(const HttpRequest& request, const std::string& name,
                   HttpResponse& response) const;
  // The file a static name stands for, read at its first request and kept.
  std::shared_ptr<const StaticFile> Static(const std::string& name) const;
  std::shared_ptr<Session> SessionOf(const HttpRequest& request) const;
  bool OriginAllowed(const HttpRequest& request) const;
  // Why `request` may not reach `session`: 410 when there is none or its login has ended (it
  // ends then), 403 from another client, or without the page's token when `with_token`; 0 when
  // it may. Call without the session's event order held.
  int Refusal(const HttpRequest& request, const std::shared_ptr<Session>& session, bool with_token);
  // Whether the session's login still lives. Takes the module lock when not held.
  bool LoginLives(const Session& session) const;
  void EndSession(const std::shared_ptr<Session>& session, bool timed_out);
  // The same, with the session's event order and the module lock held.
  void EndHolding(Session& session, bool timed_out);
  void EndSessionsWhere(const std::function<bool(const Session&)>& which);
  void Forget(const std::shared_ptr<Session>& session);
  // The answer of a post whose events have run (stored for a repeat of `seq`), or "gone" for a
  // session that has ended or is no more. Under the module lock.
  HttpResponse AnswerOf(const std::shared_ptr<Session>& session, std::uint64_t seq);
  Session::Clock::time_point Now() const;

  SessionHostOptions options_;
  LoginChecks logins_;
  std::string styles_css_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  mutable std::map<std::string, std::shared_ptr<const StaticFile>> statics_;

  std::mutex sweeper_mutex_;
  std::condition_variable sweeper_wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace ui
