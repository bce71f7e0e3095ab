// Serves the toolkit through a cpp-httplib server: request and answer conversion, and the routes.
#pragma once

#include <httplib.h>

#include "ui/session_host.h"
#include "ui/transport.h"

namespace ui {

HttpRequest FromHttplib(const httplib::Request& request, bool secure);
void ToHttplib(const HttpResponse& answer, httplib::Response& response);

// Routes every /ui/ request of `server` to `host`.
void MountToolkit(httplib::Server& server, SessionHost& host, bool secure = false);

}  // namespace ui
