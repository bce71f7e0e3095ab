// Serves the toolkit through the daemon's HTTP server.
#pragma once

#include "platform/http_server.h"
#include "ui/session_host.h"

namespace ui {

HttpRequest FromPlatform(const platform::HttpServerRequest& request);
void ToPlatform(const HttpResponse& answer, platform::HttpServerResponse& response);

// Gives every /ui/ request of `server` to `host`. Call before the server listens.
void MountToolkit(platform::HttpServer& server, SessionHost& host);

}  // namespace ui
