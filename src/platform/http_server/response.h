// The answer to one HttpServerRequest: status, headers, cookies and a text or file body. Nothing is
// sent until the handler returns, so a handler may change any part of it until then; a handler
// that must wait (a delay, a unit's or a camera's answer) holds the answer instead of its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server/request.h"
#include "platform/unique_fd.h"

namespace platform {

struct HttpCookie {
  std::string name;
  std::string value;
  std::optional<std::chrono::system_clock::time_point> expires;
  std::optional<std::chrono::seconds> max_age;
  std::string path;
  std::string domain;
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Strict", "Lax", "None" or "" (attribute left out)
};

// The value of a "Set-Cookie" header for `cookie`. Throws std::invalid_argument when a part holds
// characters that would end the cookie or add attributes (";", control characters, ...).
std::string SetCookieHeaderValue(const HttpCookie& cookie);

// "Thu, 01 Jan 1970 00:00:00 GMT", independent of the locale.
std::string HttpDate(std::chrono::system_clock::time_point time);

// Ends a hold early: whoever the held answer waits for calls Wake() when it is ready. Safe from any
// thread, also before the server has started the hold's timer, and more than once.
class HoldWaker {
 public:
  void Wake();
  // The server's side: `wake` runs at once when Wake() came first, else on the first Wake().
  void OnWake(std::function<void()> wake);

 private:
  std::mutex mutex_;
  bool woken_ = false;
  std::function<void()> wake_;
};

class HttpServerResponse;
using HoldStep = std::function<void(HttpServerResponse&)>;

class HttpServerResponse {
 public:
  int status = 200;

  // Replaces every header of that name (names ignore letter case); an empty value removes it.
  void SetHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  const std::string& Header(std::string_view name) const;  // "" when absent
  const HeaderMap& Headers() const { return headers_; }

  // The body as text; a non-empty `content_type` sets "Content-Type".
  void SetBody(std::string text, std::string_view content_type = {});
  void Write(std::string_view text) { body_ += text; }
  // Text kept by its maker for many answers (a large page's unchanging part), written after the
  // body so far without a copy; `owner` keeps it alive until it is sent.
  void WriteShared(std::shared_ptr<const std::string> owner, std::size_t begin, std::size_t length);
  // The whole body as text (the shared pieces are joined into it on the first call).
  const std::string& Body() const;
  // Its length, joining nothing.
  std::size_t BodySize() const;

  struct BodyPiece {
    std::shared_ptr<const std::string> owner;
    std::string_view text;  // within *owner
  };
  // The body in order, handed over to the server; the answer is left without one.
  std::vector<BodyPiece> TakeBody();

  // Streams the file from disk as the body, replacing any text: the file is opened here and that
  // descriptor is what is sent. False when it cannot be opened, and then the answer is unchanged.
  bool SendFile(const std::filesystem::path& file, std::string_view content_type = {});
  // The same for a file the caller opened and has not read from; false when it is not a regular
  // file.
  bool SendFile(UniqueFd file, std::string_view content_type = {});
  bool HasFile() const { return file_ != nullptr; }

  // Cookies are kept apart from the other headers, one "Set-Cookie" line each; setting a cookie
  // again with the same name, path and domain replaces the earlier one in this answer.
  void SetCookie(HttpCookie cookie);
  // Tells the browser to drop the cookie: empty value, an expiry in the past and Max-Age=0.
  void ClearCookie(std::string_view name, std::string_view path = "/",
                   std::string_view domain = {});
  const std::vector<HttpCookie>& Cookies() const { return cookies_; }

  // Holds the answer back once the handler (or the step of an earlier hold) returns: `step` runs at
  // `until`, or earlier when the returned waker is woken, and the answer is sent after it unless
  // the step holds again. The step runs on the server's loop without the module lock, with this
  // response and its request still alive; no thread waits meanwhile. A later call replaces the
  // hold.
  std::shared_ptr<HoldWaker> Hold(std::chrono::steady_clock::time_point until, HoldStep step = {});

  struct PendingHold {
    std::chrono::steady_clock::time_point until;
    HoldStep step;
    std::shared_ptr<HoldWaker> waker;
  };
  // The hold the handler asked for, handed over to the server.
  std::optional<PendingHold> TakeHold();

  // The answer serves a living login: its connection is given up last when the server is full.
  void MarkLivingLogin() { living_login_ = true; }
  bool LivingLogin() const { return living_login_; }

  // An error escaped the handler: 500 with what was set so far, minus the body, so no partial page
  // and no error text reaches the client.
  void FailWithServerError();

  struct File {
    UniqueFd fd;
    std::uintmax_t size = 0;  // at the moment it was handed to the answer
  };
  // The open file of SendFile, handed over to the server.
  std::shared_ptr<File> TakeFile() { return std::move(file_); }

 private:
  HeaderMap headers_;
  // The body: `pieces_`, then `body_`. Body() joins them, which changes nothing of the text.
  mutable std::vector<BodyPiece> pieces_;
  mutable std::string body_;
  std::shared_ptr<File> file_;
  std::vector<HttpCookie> cookies_;
  std::optional<PendingHold> hold_;
  bool living_login_ = false;
};

}  // namespace platform
