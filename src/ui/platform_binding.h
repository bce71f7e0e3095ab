// Serves the toolkit through the daemon's HTTP server.
#pragma once

#include <memory>

#include "platform/http_server/http_server.h"
#include "ui/answer_hold.h"
#include "ui/session_host.h"

namespace ui {

HttpRequest FromPlatform(const platform::HttpServerRequest& request);
ResponseCookie FromPlatform(const platform::HttpCookie& cookie);
platform::HttpCookie ToPlatform(const ResponseCookie& cookie);
void ToPlatform(const HttpResponse& answer, platform::HttpServerResponse& response);

// Holds `res` until the held answer is ready (no thread waits), then sends it.
void HoldUntilAnswered(platform::HttpServerResponse& res, std::shared_ptr<PendingAnswer> pending);

// Gives every /ui/ request of `server` to `host`. Call before the server listens.
void MountToolkit(platform::HttpServer& server, SessionHost& host);

}  // namespace ui
