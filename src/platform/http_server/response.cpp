/*
 * Collects an answer: headers, cookies, a body and possibly a hold. The body is either a file or
 * text, and text is the shared pieces_ followed by body_, an order that WriteShared, Body and
 * TakeBody all keep. Setting a text body or a file drops the other kind. A held answer is tied to
 * a HoldWaker, through which one side signals and the other reacts, whichever comes first.
 */
#include "platform/http_server/response.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace platform {
namespace {

const std::string kEmpty;

bool IsTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Blanks and control characters are refused along with the separators, so a value cannot end early
// or add an attribute.
bool IsCookieValueChar(unsigned char c) {
  return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Allows blanks, but not ";" or a line break, which would start another attribute or header.
bool IsAttributeChar(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != ';';
}

template <class Allowed>
void Require(std::string_view text, Allowed allowed, const char* what) {
  for (const unsigned char c : text) {
    if (!allowed(c)) throw std::invalid_argument(std::string("bad cookie ") + what);
  }
}

}  // namespace

// Day and month names come from fixed tables, so the locale has no say. The epoch gives "Thu, 01
// Jan 1970 00:00:00 GMT", 29 characters, which fits the buffer.
std::string HttpDate(std::chrono::system_clock::time_point time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

std::string SetCookieHeaderValue(const HttpCookie& cookie) {
  // Tested by itself because Require finds nothing to refuse in an empty text; an empty value is
  // allowed.
  if (cookie.name.empty()) throw std::invalid_argument("bad cookie name");
  Require(cookie.name, IsTokenChar, "name");
  Require(cookie.value, IsCookieValueChar, "value");
  Require(cookie.path, IsAttributeChar, "path");
  Require(cookie.domain, IsAttributeChar, "domain");
  if (!cookie.same_site.empty() && cookie.same_site != "Strict" && cookie.same_site != "Lax" &&
      cookie.same_site != "None") {
    throw std::invalid_argument("bad cookie SameSite");
  }
  std::string text = cookie.name + "=" + cookie.value;
  if (cookie.expires) text += "; Expires=" + HttpDate(*cookie.expires);
  if (cookie.max_age) text += "; Max-Age=" + std::to_string(cookie.max_age->count());
  if (!cookie.domain.empty()) text += "; Domain=" + cookie.domain;
  if (!cookie.path.empty()) text += "; Path=" + cookie.path;
  if (cookie.secure) text += "; Secure";
  if (cookie.http_only) text += "; HttpOnly";
  if (!cookie.same_site.empty()) text += "; SameSite=" + cookie.same_site;
  return text;
}

void HttpServerResponse::SetHeader(std::string_view name, std::string_view value) {
  if (value.empty()) {
    RemoveHeader(name);
    return;
  }
  headers_.insert_or_assign(std::string(name), std::string(value));
}

void HttpServerResponse::RemoveHeader(std::string_view name) {
  if (const auto found = headers_.find(name); found != headers_.end()) headers_.erase(found);
}

// The reference holds until that header is changed or removed.
const std::string& HttpServerResponse::Header(std::string_view name) const {
  const auto found = headers_.find(name);
  return found == headers_.end() ? kEmpty : found->second;
}

void HttpServerResponse::SetBody(std::string text, std::string_view content_type) {
  pieces_.clear();
  body_ = std::move(text);
  file_.reset();
  // An empty type leaves an earlier Content-Type in place.
  if (!content_type.empty()) SetHeader("Content-Type", content_type);
}

void HttpServerResponse::WriteShared(std::shared_ptr<const std::string> owner, std::size_t begin,
                                     std::size_t length) {
  // `owner` must not be null. A length past the end is cut, but a `begin` past the end throws.
  const std::string_view text = std::string_view(*owner).substr(begin, length);
  if (text.empty()) return;
  if (!body_.empty()) {
    // Text written earlier must come out first, so it becomes a piece of its own. The string lives
    // on the heap, so the view of it stays valid when the vector moves its elements.
    auto written = std::make_shared<const std::string>(std::exchange(body_, {}));
    pieces_.push_back({written, *written});
  }
  pieces_.push_back({std::move(owner), text});
}

// Counts text only; a file set by SendFile is not included.
std::size_t HttpServerResponse::BodySize() const {
  std::size_t size = body_.size();
  for (const BodyPiece& piece : pieces_) size += piece.text.size();
  return size;
}

// Const to the caller, yet it joins the pieces into body_ and lets their owners go. Two threads
// must therefore not call it on one response at once. Later calls return the joined text without
// copying.
const std::string& HttpServerResponse::Body() const {
  if (pieces_.empty()) return body_;
  std::string joined;
  joined.reserve(BodySize());
  for (const BodyPiece& piece : pieces_) joined += piece.text;
  joined += body_;
  pieces_.clear();
  body_ = std::move(joined);
  return body_;
}

std::vector<HttpServerResponse::BodyPiece> HttpServerResponse::TakeBody() {
  std::vector<BodyPiece> body = std::move(pieces_);
  pieces_.clear();
  // body_ is the tail, so it goes last. Afterwards the response holds no text.
  if (!body_.empty()) {
    auto written = std::make_shared<const std::string>(std::exchange(body_, {}));
    body.push_back({written, *written});
  }
  return body;
}

bool HttpServerResponse::SendFile(const std::filesystem::path& file,
                                  std::string_view content_type) {
  // Not blocked by a FIFO in the folder: it is refused as not regular.
  return SendFile(UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), content_type);
}

bool HttpServerResponse::SendFile(UniqueFd file, std::string_view content_type) {
  struct stat status;
  // Type and size are read from the open descriptor, so they describe this very file even if its
  // path is renamed meanwhile. A refusal leaves the response as it was.
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  auto opened = std::make_shared<File>();
  opened->size = static_cast<std::uintmax_t>(status.st_size);
  opened->fd = std::move(file);
  file_ = std::move(opened);
  pieces_.clear();
  body_.clear();
  if (!content_type.empty()) SetHeader("Content-Type", content_type);
  return true;
}

void HttpServerResponse::SetCookie(HttpCookie cookie) {
  SetCookieHeaderValue(cookie);  // refuse a bad cookie here, where the caller can see it
  for (HttpCookie& earlier : cookies_) {
    // Name, path and domain together identify a cookie, so setting it again replaces the earlier
    // one in its place. An empty path and "/" count as different.
    if (earlier.name == cookie.name && earlier.path == cookie.path &&
        earlier.domain == cookie.domain) {
      earlier = std::move(cookie);
      return;
    }
  }
  cookies_.push_back(std::move(cookie));
}

// A browser drops the cookie only if path and domain match those it was set with. A cookie set
// earlier in this response under the same three is replaced.
void HttpServerResponse::ClearCookie(std::string_view name, std::string_view path,
                                     std::string_view domain) {
  HttpCookie cookie;
  cookie.name = name;
  cookie.path = path;
  cookie.domain = domain;
  cookie.expires = std::chrono::system_clock::time_point{};
  cookie.max_age = std::chrono::seconds(0);
  SetCookie(std::move(cookie));
}

void HoldWaker::Wake() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (woken_) return;
    woken_ = true;
    // Taken out under the lock but called after it is released, so the callback may use this waker
    // without a deadlock.
    wake = std::move(wake_);
  }
  if (wake) wake();
}

// If Wake came first, the callback runs at once on the calling thread, so it must not be empty.
// Before that, a second callback replaces the first.
void HoldWaker::OnWake(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!woken_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

std::shared_ptr<HoldWaker> HttpServerResponse::Hold(std::chrono::steady_clock::time_point until,
                                                    HoldStep step) {
  auto waker = std::make_shared<HoldWaker>();
  // A second Hold replaces the first, and waking the earlier waker does not reach the new hold.
  hold_ = PendingHold{until, std::move(step), waker};
  return waker;
}

std::optional<HttpServerResponse::PendingHold> HttpServerResponse::TakeHold() {
  // Leaves no hold behind, so a second call gives nothing; a plain move would leave the optional
  // engaged.
  return std::exchange(hold_, std::nullopt);
}

// Headers and cookies set earlier stay; the hold goes, so the failure is not kept waiting.
void HttpServerResponse::FailWithServerError() {
  hold_.reset();
  status = 500;
  pieces_.clear();
  body_.clear();
  file_.reset();
}

}  // namespace platform
