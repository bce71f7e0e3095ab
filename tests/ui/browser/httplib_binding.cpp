/*
 * Turns a cpp-httplib request into the toolkit's own, passes it to the session host and writes the
 * answer back. A held answer is waited for in between, so ToHttplib sees finished answers from
 * that route. A file is sent from its descriptor in pieces, other answers as one body.
 */
#include "httplib_binding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "ui/answer_hold.h"

namespace ui {

HttpRequest FromHttplib(const httplib::Request& req, bool secure) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  r.secure = secure;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.query = ParseQuery(req.target.substr(q + 1));
  for (const auto& [name, value] : req.headers) {
    // HTTP header names ignore case, so they are stored in lower case to be found under one
    // spelling.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    r.headers.emplace(lower, value);
  }
  r.cookies = ParseCookies(req.get_header_value("Cookie"));
  std::string type = req.get_header_value("Content-Type");
  // Compares only the start, so a type followed by "; charset=utf-8" still counts as a form.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) r.form = ParseQuery(req.body);
  for (const auto& [name, part] : req.files) {
    // A multipart part without a file name is an ordinary form field.
    if (part.filename.empty())
      r.form.emplace(name, part.content);
    else
      r.files.push_back({name, part.filename, part.content});
  }
  r.body = req.body;
  return r;
}

void ToHttplib(const HttpResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  for (const auto& cookie : answer.cookies) res.set_header("Set-Cookie", SetCookieLine(cookie));
  struct stat status;
  if (!answer.file || ::fstat(answer.file->Get(), &status) != 0) {
    res.set_content(answer.shared_body ? *answer.shared_body : answer.body, answer.content_type);
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(status.st_size), answer.content_type,
      [in = answer.file](size_t offset, size_t length, httplib::DataSink& sink) {
        // Sends at most 64 KiB a call; the library calls again with a higher offset. The captured
        // pointer keeps the descriptor open until then.
        char buffer[64 * 1024];
        const ssize_t got =
            ::pread(in->Get(), buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
        // A file that has become shorter reads 0 bytes here, and false ends the transfer.
        if (got <= 0) return false;
        sink.write(buffer, static_cast<size_t>(got));
        return true;
      });
}

void MountToolkit(httplib::Server& server, SessionHost& host, bool secure) {
  auto handler = [&host, secure](const httplib::Request& req, httplib::Response& res) {
    HttpResponse answer;
    if (!host.Handle(FromHttplib(req, secure), answer)) answer.status = 404;
    if (answer.held) answer = answer.held->Await();  // this server gives each request a thread
    ToHttplib(answer, res);
  };
  server.Get(R"(/ui/.*)", handler);
  server.Post(R"(/ui/.*)", handler);
}

}  // namespace ui
