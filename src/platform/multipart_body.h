// Splits a "multipart/form-data" body into its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server_request.h"

namespace platform {

// The boundary named by a "multipart/form-data" content type, "" for any other type.
std::string MultipartBoundary(std::string_view content_type);

// The parts of `body`, each with its field name, file name ("" for a plain field), content type
// and content. Nothing when the body is not framed by `boundary` as it should be.
std::optional<std::vector<HttpUpload>> SplitMultipart(std::string_view body,
                                                      std::string_view boundary);

}  // namespace platform
