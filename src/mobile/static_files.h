// The files of the served folder `www`, their content types and the daemon's error answers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/http_server/response.h"

namespace mobile {

// `www` in the preference folder, taken afresh for every request.
std::filesystem::path ServedFolder();

// App.echoContentType: the type by the name's last "."-piece (letter case ignored); "?/?" for a
// name without "."; "" for an extension the table does not know.
std::string echoContentType(std::string_view name);

// App.spit404 and App.spit500: the error answers with the version signature.
void spit404(platform::HttpServerResponse& response);
void spit500(platform::HttpServerResponse& response);

// The static-file branch: the file at `path` below `www` (empty pieces skipped, a folder gives its
// "index.html"), else the 404 answer. A path whose pieces or canonical form leave `www` is 404.
void ServeStaticFile(platform::HttpServerResponse& response, const std::filesystem::path& www,
                     std::string_view path);

// The root's "index.html", answered as a file but cached for a day. False when there is none.
bool ServeRootIndex(platform::HttpServerResponse& response, const std::filesystem::path& www);

}  // namespace mobile
