/*
 * Carries requests from the platform's HTTP server to the session host and its answers back. The
 * FromPlatform and ToPlatform overloads copy between the two sets of types; MountToolkit installs
 * the handlers that use them. An answer that is not ready yet goes to HoldUntilAnswered, which
 * parks the response and sends the answer through the same ToPlatform later.
 */
#include "ui/platform_binding.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <utility>

#include "ui/answer_hold.h"

namespace ui {

HttpRequest FromPlatform(const platform::HttpServerRequest& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = "/" + req.path;
  r.secure = req.secure;
  r.remote_address = req.remote_address;
  r.query.insert(req.query.begin(), req.query.end());
  r.form.insert(req.form.begin(), req.form.end());
  r.cookies.insert(req.cookies.begin(), req.cookies.end());
  for (const auto& [name, value] : req.headers) {
    // Names are lowered here so that later lookups can use one spelling, whatever case the client
    // sent.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    r.headers.emplace(lower, value);
  }
  for (const auto& f : req.files) {
    r.files.push_back(
        {f.name, f.filename, {}, f.file ? f.file->Path() : std::filesystem::path(), f.Size()});
  }
  r.body = req.body;
  return r;
}

ResponseCookie FromPlatform(const platform::HttpCookie& c) {
  return {.name = c.name,
          .value = c.value,
          .path = c.path,
          .http_only = c.http_only,
          .secure = c.secure,
          .same_site = c.same_site,
          .expires = c.expires};
}

platform::HttpCookie ToPlatform(const ResponseCookie& c) {
  platform::HttpCookie cookie;
  cookie.name = c.name;
  cookie.value = c.value;
  cookie.path = c.path;
  cookie.http_only = c.http_only;
  cookie.secure = c.secure;
  cookie.same_site = c.same_site;
  cookie.expires = c.expires;
  return cookie;
}

void ToPlatform(const HttpResponse& answer, platform::HttpServerResponse& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.SetHeader(name, value);
  for (const auto& c : answer.cookies) res.SetCookie(ToPlatform(c));
  // A shared body goes before a file, and a file before the plain body. SetBody with no text only
  // sets the content type here; WriteShared then passes the shared pointer along with the full
  // length.
  if (answer.shared_body) {
    res.SetBody({}, answer.content_type);
    res.WriteShared(answer.shared_body, 0, answer.shared_body->size());
  } else if (!answer.file) {
    res.SetBody(answer.body, answer.content_type);
  } else if (!res.SendFile(platform::UniqueFd(::dup(answer.file->Get())), answer.content_type)) {
    // The status set above is replaced when the file cannot be sent.
    res.status = 404;
    res.SetBody("Not found", "text/plain");
  }
}

void HoldUntilAnswered(platform::HttpServerResponse& res, std::shared_ptr<PendingAnswer> pending) {
  // Not sooner than a moment from now: a handler that runs past its limit ends the wait itself.
  const auto soonest = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  const auto waker = res.Hold(std::max(pending->Deadline(), soonest),
                              [pending](platform::HttpServerResponse& res) {
                                // The callback does not ask why it runs: LimitReached comes first
                                // on each run, then Take. With no answer to take, the response is
                                // held again with a newly read deadline, which the five
                                // millisecond floor keeps from turning into a busy loop.
                                pending->LimitReached();
                                if (auto answer = pending->Take())
                                  ToPlatform(*answer, res);
                                else
                                  HoldUntilAnswered(res, pending);
                              });
  pending->OnChange([waker] { waker->Wake(); });
}

void MountToolkit(platform::HttpServer& server, SessionHost& host) {
  // Both handlers keep a reference to the host, so it must outlive their use by the server.
  server.AddPrefixHandler(
      "/ui/",
      [&host](const platform::HttpServerRequest& req, platform::HttpServerResponse& res) {
        HttpResponse answer;
        if (!host.Handle(FromPlatform(req), answer)) answer.status = 404;
        // For a held answer the other fields of this one are not sent.
        if (answer.held)
          HoldUntilAnswered(res, std::move(answer.held));
        else
          ToPlatform(answer, res);
      },
      [&host](const platform::HttpServerRequest& head) {
        return host.CheckHead(FromPlatform(head));
      });
}

}  // namespace ui
