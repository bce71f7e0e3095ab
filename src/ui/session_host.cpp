/*
 * Answers the HTTP requests under /ui/ on behalf of browser sessions, and ends sessions that are
 * silent, idle or whose login has ended. OpenSession runs the application's opening code and
 * enters the session into sessions_; later requests find it by cookie, pass Refusal, and reach an
 * event, a heartbeat or a download. Running a session's code takes its order_ and then the module
 * lock. The host's mutex_ guards the session map, styles, static cache and contact times; it is
 * taken last and released before any wait for the other two, or threads could block each other.
 */
#include "ui/session_host.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <strings.h>

#include "platform/files.h"
#include "platform/module_lock.h"
#include "platform/outside_json.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"
#include "platform/whole_number.h"
#include "ui/answer_compression.h"
#include "ui/held_post.h"
#include "ui/html.h"
#include "ui/json_text.h"
#include "ui/web_file.h"

#ifndef LV_WEB_DIR
#define LV_WEB_DIR "web"
#endif

namespace ui {

namespace {
using nlohmann::json;

const char* kCookie = "lvsid";

std::string Dump(const json& j) {
  return ui::JsonText(j);
}

HttpResponse JsonText(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json; charset=utf-8";
  r.body = std::move(text);
  r.SetHeader("Cache-Control", "no-store");
  return r;
}
HttpResponse JsonAnswer(int status, const json& body) {
  return JsonText(status, Dump(body));
}

HttpResponse Gone() {
  return JsonAnswer(410, {{"gone", true}});
}

// Static admits names from fixed lists and pictures ending in .png, so three extensions cover
// them; anything else is sent as plain bytes.
std::string ContentTypeOf(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

// Locks a session's event order first, then the module lock, giving the module lock up while
// waiting for the session when the caller already holds it.
class EventLocks {
 public:
  // The mutex is attached unlocked so that the module lock can be given up first. The thread now
  // running the session's event may need the module lock to finish; waiting for it with that lock
  // held would block both. A caller that came in with the module lock must expect module state to
  // have changed meanwhile.
  explicit EventLocks(std::mutex& order) : order_(order, std::defer_lock) {
    if (platform::ModuleLock::HeldByThisThread()) {
      platform::ModuleUnlock unlock;
      order_.lock();
    } else {
      order_.lock();
    }
    if (!platform::ModuleLock::HeldByThisThread()) module_.emplace();
  }

 private:
  // Members are destroyed in reverse order: the module lock goes first, if it was taken here, and
  // the event order last. module_ stays empty when the caller already held the lock, which then
  // remains the caller's.
  std::unique_lock<std::mutex> order_;
  std::optional<platform::ModuleLock> module_;
};

// The views of an ended session may reach module state from their destructors, so the host drops
// its last reference to the session under the module lock.
void Release(std::shared_ptr<Session>& session) {
  if (!session || platform::ModuleLock::HeldByThisThread()) {
    session.reset();
    return;
  }
  // Emptying the caller's own pointer here leaves nothing for its destructor to drop later, when
  // the lock is gone.
  platform::ModuleLock lock;
  session.reset();
}

// Lenient by design of its helpers: a member that is missing or of the wrong type gives the
// field's default instead of an error. The files pointer stays null here, since uploads travel
// beside the JSON.
BrowserEvent ParseEvent(const json& e) {
  BrowserEvent ev;
  auto str = [&](const char* k) {
    return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : "";
  };
  auto num = [&](const char* k, double d) {
    return e.contains(k) && e[k].is_number() ? e[k].get<double>() : d;
  };
  // A number that WholeNumber does not accept within a billion either way also becomes the
  // default, so a "row" of 5000000000 reads as -1, the same as no row.
  auto integer = [&](const char* k, int d) {
    return platform::WholeNumber<int>(num(k, d), -1'000'000'000, 1'000'000'000).value_or(d);
  };
  ev.target = str("id");
  ev.type = str("type");
  ev.x = integer("x", 0);
  ev.y = integer("y", 0);
  ev.key = integer("key", 0);
  ev.row = integer("row", -1);
  ev.column = integer("col", -1);
  ev.source = str("src");
  ev.latitude = num("lat", 0);
  ev.longitude = num("lon", 0);
  ev.accuracy = num("acc", 0);
  ev.text = str("text");
  ev.file_key = str("fkey");
  // A missing size reads as 0 but an unacceptable one as -1, so the two can be told apart. The
  // upper bound lies below 2^53, up to which a double holds every whole number exactly.
  ev.size =
      platform::WholeNumber<std::int64_t>(num("size", 0), 0, 8'999'999'999'999'999).value_or(-1);
  return ev;
}
}  // namespace

SessionHost::SessionHost(SessionHostOptions options) : options_(std::move(options)) {
  if (options_.web_dir.empty()) {
    // An installed daemon carries its browser files in Resources; a build run from the source
    // tree falls back to the source folder.
    const std::filesystem::path installed = platform::ExecutableFolder() / "Resources" / "web";
    // The script itself is looked for, so an installed folder without it does not count and the
    // built-in path is used.
    options_.web_dir = std::filesystem::exists(installed / "lv-ui.js") ? installed.string()
                                                                       : std::string(LV_WEB_DIR);
  }
  if (options_.map_tiles.empty()) options_.map_tiles = platform::MapTilesUrl();
}

// The flag is set under the sweeper's mutex, so the thread cannot test it, miss the wake-up and
// then sleep a full period. The join waits for a sweep in progress, which still uses the members
// destroyed after this body.
SessionHost::~SessionHost() {
  {
    std::lock_guard lock(sweeper_mutex_);
    stopping_ = true;
  }
  sweeper_wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

Session::Clock::time_point SessionHost::Now() const {
  return options_.now ? options_.now() : Session::Clock::now();
}

// The rules are joined in the given order, which matters because a later CSS rule wins over an
// equal earlier one. Null entries are skipped. OpenSession copies the text into each new page, so
// pages already open keep their old rules.
void SessionHost::SetStyles(std::vector<std::shared_ptr<const NamedStyle>> styles) {
  std::string css;
  for (const auto& s : styles)
    if (s) css += StyleSheet(*s);
  std::lock_guard lock(mutex_);
  styles_css_ = css;
}

std::size_t SessionHost::SessionCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::shared_ptr<Session> SessionHost::FindSession(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(identifier);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionHost::SessionOf(const HttpRequest& request) const {
  std::string id = request.Cookie(kCookie);
  return id.empty() ? nullptr : FindSession(id);
}

bool SessionHost::OriginAllowed(const HttpRequest& request) const {
  std::string origin = request.Header("origin");
  if (origin.empty()) return true;
  for (const char* scheme : {"http://", "https://"}) {
    size_t n = std::char_traits<char>::length(scheme);
    if (origin.size() > n && strncasecmp(origin.c_str(), scheme, n) == 0)
      return strcasecmp(origin.c_str() + n, request.Header("host").c_str()) == 0;
  }
  return false;
}

HttpResponse SessionHost::OpenSession(const HttpRequest& request, const Factory& factory,
                                      std::string login) {
  std::shared_ptr<Session> session = factory();
  // Login, client, address and secure flag are filled in before Open runs, so the session's own
  // opening code can already read them.
  session->login_ = std::move(login);
  if (logins_.client_of) session->client_ = logins_.client_of(request);
  session->address_ = request.remote_address;
  session->secure_ = request.secure;
  std::string page_html;
  json boot;
  std::string title;
  {
    EventLocks locks(session->order_);
    session->last_contact_ = session->last_activity_ = Now();
    Session::Scope scope(session.get());
    // An exception from Open, the rendering or the title is handed to the session instead of the
    // server. What counts afterwards is Ended(): it chooses between the page and the 500 answer
    // below.
    try {
      session->Open();
      page_html = session->RenderPage();
      title = session->GetPage().Title();
    } catch (...) {
      session->RaiseUnhandled(std::current_exception());
    }
    session->EndIfFailed();
    if (!session->Ended()) boot = session->TakeChanges();
  }
  HttpResponse r;
  r.SetHeader("Cache-Control", "no-store");
  // A session that ended while opening was not yet in the map, so there is nothing to forget, only
  // the reference to drop under the module lock.
  if (session->Ended()) {
    r.status = 500;
    r.body = "<!DOCTYPE html><html><body><p>The page could not be opened.</p></body></html>";
    Release(session);
    return r;
  }
  std::string css;
  {
    // From here on other requests and the sweeper can find the session, which is why it is entered
    // only once its opening has finished.
    std::lock_guard lock(mutex_);
    sessions_[session->Identifier()] = session;
    css = styles_css_;
  }
  std::string boot_text = Dump(boot);
  std::string safe_boot;
  for (char c : boot_text) safe_boot += c == '<' ? std::string("\\u003c") : std::string(1, c);

  std::string& b = r.body;
  b = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  AppendEscaped(b, ValidUtf8(title));
  // The map library is fetched by the script when a map is first shown.
  b += "</title>\n<link rel=\"stylesheet\" href=\"/ui/lv-ui.css\">\n<style>\n";
  b += css;
  b += options_.page_css;
  // Refusal expects this token back in kTokenHeader with every event post and heartbeat. The
  // heartbeat period is written in milliseconds, 20000 by default.
  b += "</style>\n<script src=\"/ui/lv-ui.js\" defer></script>\n</head>\n<body data-token=\"";
  b += session->PageToken();
  b += "\" data-heartbeat=\"" + std::to_string(options_.heartbeat.count()) + "\" data-tiles=\"";
  AppendEscaped(b, options_.map_tiles);
  b += "\">\n";
  b += page_html;
  b += "\n<div id=\"lv-launch\" class=\"lv-notice\"><div>";
  AppendEscaped(b, options_.launch_text);
  b += "</div></div>\n<div id=\"lv-offline\" class=\"lv-notice\" hidden><div>";
  AppendEscaped(b, options_.offline_text);
  b += "</div></div>\n<div id=\"lv-disconnect\" class=\"lv-notice\" hidden><div id=\"";
  b += kDisconnectCaptionId;
  b += "\">The connection to the server has ended.</div></div>\n"
       "<script type=\"application/json\" id=\"lv-boot\">";
  b += safe_boot;
  b += "</script>\n</body></html>\n";
  // Every page load uses the same cookie name. When a second page replaces the cookie, posts of
  // the first page name the newer session with the older token and are refused with 403.
  ResponseCookie cookie;
  cookie.name = kCookie;
  cookie.value = session->Identifier();
  cookie.secure = request.secure;
  r.cookies.push_back(cookie);
  return r;
}

bool SessionHost::Handle(const HttpRequest& request, HttpResponse& response) {
  const std::string& path = request.path;
  if (path.rfind("/ui/", 0) != 0) return false;
  std::string rest = path.substr(4);
  // Static files need no session, so they are tried before any check; a name Static does not know
  // falls through to the routes below.
  if (request.method == "GET" && ServeStatic(request, rest, response)) return true;
  if (rest == "event" || rest == "ping") {
    if (request.method != "POST") {
      response = JsonAnswer(405, {{"error", "method"}});
      return true;
    }
    auto session = SessionOf(request);
    if (const int refusal = Refusal(request, session, true)) {
      response = refusal == 410 ? Gone() : JsonAnswer(refusal, {{"error", "token"}});
      // Refusal may just have ended the session and taken it out of the map, so this reference can
      // be the last one.
      Release(session);
      return true;
    }
    if (rest == "event") {
      response = HandleEvent(request, session);
      if (session->Ended()) Release(session);
      CompressForClient(request, response);
      return true;
    }
    if (session->Ended()) {  // quit outside an event: heartbeats must not keep it
      {
        // A held answer is finished first, so that the request waiting for it does not outlive the
        // session unanswered.
        EventLocks locks(session->order_);
        if (session->held_) session->held_->Finish();
      }
      Forget(session);
      Release(session);
      response = Gone();
      return true;
    }
    // A heartbeat renews the contact time but not the activity time, so an open page that nobody
    // uses still reaches its idle limit. The event order is not taken, so a heartbeat need not
    // queue behind a running event.
    std::lock_guard lock(mutex_);
    session->last_contact_ = Now();
    response = JsonAnswer(200, {{"ok", true}});
    return true;
  }
  if (rest.rfind("file/", 0) == 0 && request.method == "GET") {
    auto session = SessionOf(request);
    // A download is an ordinary browser request that cannot carry the page's token header, so only
    // the client and the login are checked; the URL holds a one-time token of its own. Gone is
    // told as 404, as no script reads this answer.
    if (const int refusal = Refusal(request, session, false)) {
      response.status = refusal == 410 ? 404 : refusal;
      response.body = refusal == 410 ? "Not found" : "Forbidden";
      Release(session);
    } else {
      response = HandleFile(rest.substr(5), session);
    }
    return true;
  }
  response.status = 404;
  response.body = "Not found";
  return true;
}

platform::BodyAllowance SessionHost::CheckHead(const HttpRequest& head) {
  const bool post = head.method == "POST";
  if (!post || (head.path != "/ui/event" && head.path != "/ui/ping")) return {0, kMaxPlainPost};
  // The same checks run again in Handle once the body has arrived, because the login may end in
  // between.
  auto session = SessionOf(head);
  const int refusal = Refusal(head, session, true);
  Release(session);
  if (refusal != 0) return {refusal, 0};
  // The session's login lives: the page's posts are the last a full server gives up.
  if (head.path == "/ui/ping") return {.max_body = kMaxPlainPost, .serves_login = true};
  // Only the 19 characters of the type itself are compared, so the boundary parameter that follows
  // does not matter.
  if (strncasecmp(head.Header("content-type").c_str(), "multipart/form-data", 19) == 0)
    return {.uploads = true, .serves_login = true};
  return {.max_body = kMaxEventPost, .serves_login = true};
}

int SessionHost::Refusal(const HttpRequest& request, const std::shared_ptr<Session>& session,
                         bool with_token) {
  if (!session) return 410;
  // Another client holding copies of the cookie and the token leaves the session as it was.
  if (logins_.client_of && logins_.client_of(request) != session->client_) return 403;
  if (with_token &&
      (request.Header(kTokenHeader) != session->PageToken() || !OriginAllowed(request)))
    return 403;
  // Comes after the 403 checks, so a request refused by those never ends the session. EndSession
  // locks the session's order_, so a caller already holding it would block on itself.
  if (!LoginLives(*session)) {
    EndSession(session, false);
    return 410;
  }
  return 0;
}

bool SessionHost::LoginLives(const Session& session) const {
  if (!logins_.lives) return true;
  std::optional<platform::ModuleLock> lock;
  if (!platform::ModuleLock::HeldByThisThread()) lock.emplace();
  return logins_.lives(session.login_, session.client_);
}

HttpResponse SessionHost::HandleEvent(const HttpRequest& request,
                                      const std::shared_ptr<Session>& session) {
  // An upload carries the event JSON in the form field "event" beside its files; any other post is
  // the JSON itself. The size is tested again here because CheckHead sets no kMaxEventPost limit
  // for multipart bodies.
  const bool multipart = !request.files.empty() || !request.Form("event").empty();
  const std::string& text = multipart ? request.Form("event") : request.body;
  if (text.size() > kMaxEventPost) return JsonAnswer(413, {{"error", "size"}});
  json message;
  try {
    message = platform::ParseOutsideJson<json>(text, false, platform::kMaxOutsideJsonDepth,
                                               kMaxEventValues);
  } catch (const std::exception&) {
    // Not JSON, or past any event's nesting or size: no event runs.
  }
  // A failed parse leaves message null, which is no object either, so both cases end here.
  if (!message.is_object()) return JsonAnswer(403, {{"error", "event"}});
  // One event, or a run of Shown events that the browser sends together.
  std::vector<BrowserEvent> events;
  if (message.contains("ev") && message["ev"].is_object())
    events.push_back(ParseEvent(message["ev"]));
  // A single "ev" takes precedence over "evs". Entries that are not objects are skipped and no
  // more than 1000 events are taken. An empty list is not refused: the post continues with its
  // values alone.
  if (message.contains("evs") && message["evs"].is_array() && events.empty())
    for (const auto& e : message["evs"])
      if (e.is_object() && events.size() < 1000) events.push_back(ParseEvent(e));
  std::map<std::string, std::string> values;
  if (message.contains("values") && message["values"].is_object())
    for (const auto& [id, v] : message["values"].items())
      if (v.is_string()) values[id] = v.get<std::string>();
  // The browser numbers its posts; a repeat of the last one (its answer was lost) gets the stored
  // answer, so no event runs twice. Unnumbered posts run as they come.
  std::uint64_t seq = 0;
  // Zero stands for an unnumbered post, and a negative, fractional or textual number counts as one
  // too. Real numbers start at 1, as answered_seq_ starts at 0.
  if (message.contains("seq") && message["seq"].is_number_unsigned())
    seq = message["seq"].get<std::uint64_t>();
  {
    // Stamped before waiting for the session's turn, so the sweeper does not take a browser for
    // silent while its post queues behind a long event.
    std::lock_guard lock(mutex_);
    session->last_contact_ = Now();
    for (const auto& ev : events)
      if (IsUserEvent(ev.type)) session->last_activity_ = session->last_contact_;
  }
  EventLocks locks(session->order_);
  // The login may have ended while this post waited for the session's turn (an event of
  // another page gave its level a new password).
  if (!session->Ended() && !LoginLives(*session)) EndHolding(*session, false);
  if (session->Ended()) return AnswerOf(session, seq);
  // While an answer is held no other event of the session runs; a repeat of the held post
  // gets the same answer when it goes out.
  if (session->held_) {
    if (seq != 0 && seq == session->held_->Seq()) return session->held_->Attach(request);
    return JsonAnswer(409, {{"error", "sequence"}});
  }
  // Ordering was settled by the locks above, so answered_seq_ is stable here. With 7 answered,
  // post 7 gets the stored answer and its cookies again, 8 runs, and 6 or 9 gets 409.
  if (seq != 0 && seq == session->answered_seq_) {
    HttpResponse again = JsonText(200, session->answered_);
    again.cookies = session->answered_cookies_;
    return again;
  }
  if (seq != 0 && seq != session->answered_seq_ + 1)
    return JsonAnswer(409, {{"error", "sequence"}});
  // Events and values move into the post, but the uploaded files are passed by pointer and still
  // belong to the request.
  auto post = std::make_shared<HeldPost>(*this, session, seq, std::move(events), std::move(values),
                                         &request.files);
  return post->Start(request);
}

HttpResponse SessionHost::AnswerOf(const std::shared_ptr<Session>& session, std::uint64_t seq) {
  if (!session || session->Ended()) {
    if (session) Forget(session);
    return Gone();
  }
  // TakeChanges empties what it returns and the cookies are moved out, so the copy stored below is
  // the only way to repeat a lost answer. An unnumbered post leaves the stored one alone.
  HttpResponse response = JsonAnswer(200, session->TakeChanges());
  response.cookies = std::exchange(session->cookies_, {});
  if (seq != 0) {
    session->answered_seq_ = seq;
    session->answered_ = response.body;
    session->answered_cookies_ = response.cookies;
  }
  return response;
}

HttpResponse SessionHost::HandleFile(const std::string& token,
                                     const std::shared_ptr<Session>& session) {
  std::shared_ptr<WebFile> file;
  {
    std::optional<platform::ModuleLock> lock;
    if (!platform::ModuleLock::HeldByThisThread()) lock.emplace();
    file = session->TakeFile(token);
  }
  HttpResponse r;
  // Both the token and the descriptor are taken, not copied, so a second request for the same URL
  // gets 404. The module lock covers only the lookup.
  platform::UniqueFd descriptor = file ? file->TakeDescriptor() : platform::UniqueFd();
  if (!descriptor.Valid()) {
    r.status = 404;
    r.body = "Not found";
    return r;
  }
  {
    // A download counts as contact but not as user activity.
    std::lock_guard lock(mutex_);
    session->last_contact_ = Now();
  }
  r.file = std::make_shared<platform::UniqueFd>(std::move(descriptor));
  r.content_type = file->MIMEType;
  r.SetHeader("Content-Disposition", ContentDisposition(file->Filename, file->ForceDownload));
  r.SetHeader("Cache-Control", "no-store");
  r.SetHeader("X-Content-Type-Options", "nosniff");
  return r;
}

std::string PictureURL(const std::string& name) {
  return "/ui/pictures/" + name + ".png";
}

std::shared_ptr<const StaticFile> SessionHost::Static(const std::string& name) const {
  {
    // The lock is not held while the file is read, so two first requests may both read it; emplace
    // keeps the first copy and both return that one.
    std::lock_guard lock(mutex_);
    auto it = statics_.find(name);
    if (it != statics_.end()) return it->second;
  }
  static const std::set<std::string> own = {"lv-ui.js", "lv-ui.css"};
  static const std::set<std::string> leaflet = {"leaflet/leaflet.js",
                                                "leaflet/leaflet.css",
                                                "leaflet/images/layers.png",
                                                "leaflet/images/layers-2x.png",
                                                "leaflet/images/marker-icon.png",
                                                "leaflet/images/marker-icon-2x.png",
                                                "leaflet/images/marker-shadow.png"};
  std::string path;
  std::string cache = "no-cache";  // the browser asks each time; a current copy costs a 304
  if (own.count(name)) {
    path = options_.web_dir + "/" + name;
  } else if (leaflet.count(name)) {
    // Cuts the leading "leaflet/": "leaflet/images/layers.png" becomes "images/layers.png" under
    // the package's dist folder.
    path = options_.web_dir + "/node_modules/leaflet/dist/" + name.substr(8);
  } else if (name.rfind("pictures/", 0) == 0 && !options_.pictures_dir.empty()) {
    // For "pictures/f1.png" this is "f1.png", and "f1" must consist of letters, digits, "_" and
    // "-". A slash or a further dot is refused, so the name cannot lead out of the pictures
    // folder.
    const std::string_view picture = std::string_view(name).substr(9);
    if (picture.size() <= 4 || !picture.ends_with(".png")) return nullptr;
    for (char c : picture.substr(0, picture.size() - 4))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return nullptr;
    path = options_.pictures_dir + "/" + std::string(picture);
    cache = "max-age=3600";
  } else {
    return nullptr;
  }
  // A file once read is served from memory until the host ends, even if it changes on disk. One
  // that could not be read is not remembered, so the next request tries again.
  auto file = StaticFile::Read(path, ContentTypeOf(name), cache);
  if (!file) return nullptr;
  std::lock_guard lock(mutex_);
  return statics_.emplace(name, std::move(file)).first->second;
}

bool SessionHost::ServeStatic(const HttpRequest& request, const std::string& name,
                              HttpResponse& response) const {
  auto file = Static(name);
  if (!file) return false;
  response = AnswerStatic(request, *file);
  return true;
}

void SessionHost::Forget(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session->Identifier());
  // The pointer is compared as well as the identifier, and an absent entry is fine, so several
  // paths may forget the same session.
  if (it != sessions_.end() && it->second == session) sessions_.erase(it);
}

void SessionHost::EndSession(const std::shared_ptr<Session>& session, bool timed_out) {
  {
    EventLocks locks(session->order_);
    EndHolding(*session, timed_out);
  }
  Forget(session);
}

void SessionHost::EndHolding(Session& session, bool timed_out) {
  if (!session.Ended()) {
    Session::Scope scope(&session);
    if (timed_out) {
      // An error in TimedOut is dropped so that End still runs and the views get to close.
      try {
        session.TimedOut();
      } catch (...) {
      }
    }
    session.End();
  }
  // Outside the condition, because a session that had already ended may still hold an answer.
  if (session.held_) session.held_->Finish();
}

void SessionHost::Sweep() {
  std::vector<std::pair<std::shared_ptr<Session>, bool>> expired;
  std::vector<std::shared_ptr<Session>> others;
  {
    std::lock_guard lock(mutex_);
    auto now = Now();
    for (const auto& [id, s] : sessions_) {
      // Silence is tested first, so a browser that is gone ends without TimedOut being called.
      // With the defaults, contact comes every 20 s against a limit of 60 s, which leaves room for
      // a lost heartbeat.
      if (now - s->last_contact_ > options_.contact_limit)
        expired.emplace_back(s, false);
      else if (now - s->last_activity_ > s->Timeout())
        expired.emplace_back(s, true);
      else if (logins_.lives)
        others.push_back(s);
    }
  }
  // A login ended by its expiry or pushed out of the store ends its sessions too, without
  // waiting for their next request.
  if (!others.empty()) {
    // The login check runs after mutex_ is released: AnswerOf takes mutex_ with the module lock
    // held, and taking them here the other way round could block both threads.
    platform::ModuleLock lock;
    for (auto& s : others)
      if (!logins_.lives(s->login_, s->client_)) expired.emplace_back(std::move(s), false);
    // Cleared while the module lock is still held, in case one of these references has become a
    // session's last.
    others.clear();
  }
  for (const auto& [s, timed_out] : expired) EndSession(s, timed_out);
  // Left to the vector's destructor, the last references would go without the module lock.
  for (auto& entry : expired) Release(entry.first);
}

void SessionHost::EndSessionsWhere(const std::function<bool(const Session&)>& which) {
  std::vector<std::shared_ptr<Session>> chosen;
  {
    std::lock_guard lock(mutex_);
    // The predicate runs with mutex_ held and must not call back into a host method that locks it.
    // Ending waits until the lock is released, since EndSession locks it again through Forget.
    for (const auto& [id, s] : sessions_)
      if (which(*s)) chosen.push_back(s);
  }
  for (const auto& s : chosen) EndSession(s, false);
  for (auto& s : chosen) Release(s);
}

void SessionHost::EndSessionsOf(std::string_view login) {
  // Sessions opened without a login all carry "", so an empty argument would otherwise match every
  // one of them.
  if (!login.empty()) EndSessionsWhere([login](const Session& s) { return s.login_ == login; });
}

void SessionHost::EndAll() {
  EndSessionsWhere([](const Session&) { return true; });
}

void SessionHost::StartSweeper(std::chrono::milliseconds period) {
  // A second call changes nothing, and the first period stays in force.
  if (sweeper_.joinable()) return;
  sweeper_ = std::thread([this, period] {
    std::unique_lock lock(sweeper_mutex_);
    while (!stopping_) {
      sweeper_wake_.wait_for(lock, period, [this] { return stopping_; });
      if (stopping_) break;
      // Sweeping runs unlocked so that the destructor can set stopping_ meanwhile. The period is
      // the pause between sweeps, so a slow sweep delays the next one.
      lock.unlock();
      Sweep();
      lock.lock();
    }
  });
}

}  // namespace ui
