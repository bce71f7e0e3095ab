/*
 * Answers requests with files from the served folder and with small HTML error pages.
 * ServeStaticFile builds a path from the request piece by piece, checks its canonical form and
 * hands it to SendServedFile, whose three results become a finished response, a 404 or a 500.
 * ServeRootIndex takes the same check and send steps for one fixed name but leaves a miss to its
 * caller. No state is kept here between calls.
 */
#include "mobile/static_files.h"

#include <array>
#include <utility>

#include "core/preference_folder.h"
#include "core/preference_store.h"
#include "mobile/app_version.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"

namespace mobile {
namespace {

namespace fs = std::filesystem;

// Extensions stand without their dot, and the search stops at the first match, so a second entry
// for the same extension would have no effect.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"xml", "text/xml"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"m4p", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"ogg", "video/ogg"},
    {"ico", "image/x-icon"},
}};

// The download headers are dropped so that an error in place of a file is not offered for saving.
// The title enters the HTML as it stands; both callers pass fixed text.
void ErrorAnswer(platform::HttpServerResponse& response, int status, std::string_view title) {
  response.status = status;
  response.SetHeader("Content-Type", "text/html");
  response.RemoveHeader("Content-Description");
  response.RemoveHeader("Content-Disposition");
  response.SetBody("<html><body><h1>" + std::string(title) + "</h1><hr><p><i>" +
                   std::string(kServerName) + "</i></p></body></html>");
}

// The file inside the canonical served folder, or none when it lies (or links) outside it.
bool InsideServedFolder(const fs::path& item, const fs::path& www) {
  std::error_code error;
  // This form of canonical needs an existing path, so a missing served folder ends in false.
  const fs::path root = fs::canonical(www, error);
  if (error) return false;
  // The weak form accepts a tail that does not exist, so a missing file is still compared here and
  // is reported as missing later, by SendServedFile.
  const fs::path target = fs::weakly_canonical(item, error);
  if (error) return false;
  auto inner = target.begin();
  // Whole path parts are compared, not characters: with the root /a/www, /a/www/x.css passes,
  // while /a/www2/x.css fails at the part "www2".
  for (auto part = root.begin(); part != root.end(); ++part, ++inner) {
    if (inner == target.end() || *inner != *part) return false;
  }
  return true;
}

enum class FileAnswer { kSent, kMissing, kFailed };

FileAnswer SendServedFile(platform::HttpServerResponse& response, const fs::path& file,
                          std::string_view cache_control, bool cam_test) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return FileAnswer::kMissing;
  // Sending comes before the status and headers, so on a failure this function has set none of
  // them and the caller can still choose the answer.
  if (!response.SendFile(file)) return FileAnswer::kFailed;
  response.status = 200;
  const std::string name = file.filename().string();
  response.SetHeader("Content-Type", echoContentType(name));
  response.RemoveHeader("Content-Description");
  response.RemoveHeader("Content-Disposition");
  response.SetHeader("Cache-control", cache_control);
  if (cam_test && StartsWithIgnoringCase(name, "cam"))
    response.SetHeader("Cache-Control", kNoCache);
  return FileAnswer::kSent;
}

}  // namespace

fs::path ServedFolder() {
  fs::path prefs = KTRModule::prefsFolder();
  if (prefs.empty()) prefs = core::PreferenceFolder();
  return prefs / "www";
}

// Only the part after the last dot counts: "photo.min.JPG" gives "image/jpeg", and a name ending
// in a dot has an empty extension, which matches no entry and gives "".
std::string echoContentType(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "?/?";
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kContentTypes) {
    if (EqualsIgnoringCase(extension, known)) return std::string(type);
  }
  return "";
}

void spit404(platform::HttpServerResponse& response) {
  ErrorAnswer(response, 404, "404 - File Not Found");
}

void spit500(platform::HttpServerResponse& response) {
  ErrorAnswer(response, 500, "500 - Internal Server Error");
}

void ServeStaticFile(platform::HttpServerResponse& response, const fs::path& www,
                     std::string_view path) {
  std::error_code error;
  if (!fs::is_directory(www, error)) return spit404(response);
  fs::path item = www;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    // The path arrives decoded: "%2e%2e" is ".." here, and a piece never names a parent.
    if (piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos ||
        piece.find('\\') != std::string_view::npos) {
      return spit404(response);
    }
    item /= std::string(piece);
  }
  // This comes before the containment check, so an "index.html" that links elsewhere is checked as
  // well.
  if (fs::is_directory(item, error)) item /= "index.html";
  if (!InsideServedFolder(item, www)) return spit404(response);
  switch (SendServedFile(response, item, "max-age=3600", true)) {
    case FileAnswer::kSent:
      return;
    case FileAnswer::kMissing:
      return spit404(response);
    case FileAnswer::kFailed:
      // A file that vanished between the check and the send is a 404; one that is still there but
      // could not be sent is a 500.
      return fs::exists(item, error) ? spit500(response) : spit404(response);
  }
}

// False also covers an index outside the folder and a failed send, so the caller must then write
// an answer of its own.
bool ServeRootIndex(platform::HttpServerResponse& response, const fs::path& www) {
  const fs::path index = www / "index.html";
  if (!InsideServedFolder(index, www)) return false;
  return SendServedFile(response, index, "max-age=86400", false) == FileAnswer::kSent;
}

}  // namespace mobile
