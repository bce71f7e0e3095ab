// What the daemon settings' sections share beyond the panel: the loading guard, stored numbers
// as popup rows, the mail account's element, the served style sheets, the certificate, the
// restore of stored files and the update check's version compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml_document.h"

namespace admin {

// Session().MouseIsDown while the panel loads: the forwarding popup's handler ignores changes.
inline constexpr std::int64_t kLoadingGuard = 22;

// A stored number as a popup row: its leading number cut toward zero (none reads 0), held to
// the int range; a row that does not exist selects none.
int StoredRow(std::string_view stored);

// The alarm store's mail account: the first `emails` element, made under the root when a store
// edited by hand lacks it.
xml::Node MailAccountElement();

// The style sheet of theme `row`: 0 the default sheet, any other the enhanced one.
std::string StyleSheetOfTheme(int row);
std::string EnhancedStyleSheet();

// The self-signed certificate made in `folder` for `subject` with openssl: key, request,
// certificate, and the combined file the web server's --certificate option names. Each step's
// exit status is checked; the combined file is written (mode 0600, atomically) only when every
// step succeeded. Returns the reason of the first failure, or nullopt on success. Waits for the
// child processes: call it without the module lock, off the daemon loop.
std::optional<std::string> MakeSelfSignedCertificate(const std::filesystem::path& folder,
                                                     const std::string& subject);
// The same on a background worker; `done` then runs on the daemon loop, under the module lock,
// with the result. Throws std::logic_error when the daemon has no loop.
void MakeSelfSignedCertificateInBackground(
    const std::filesystem::path& folder, const std::string& subject,
    std::function<void(std::optional<std::string> failure)> done);

// The three stored files, by the name a restore accepts (ignoring letter case).
enum class StoredFile { Lights, Alarm, Prefs };
std::optional<StoredFile> StoredFileNamed(std::string_view name);
const char* FileName(StoredFile which);
// Whether `bytes` parse as a store document of that kind (its root element).
bool HoldsStore(StoredFile which, std::string_view bytes);
// Writes `bytes` over the stored file in the preference folder for the next start and keeps
// the daemon from saving that store again this run. Throws std::system_error on a write error.
void RestoreStoredFile(StoredFile which, std::string_view bytes);

// The update check's compare: whether the service's "major.minor.bug" text names a version
// above the given one. False unless the text has exactly three fields.
bool IsNewerVersion(std::string_view service_version, int major, int minor, int bug);
// Whether a location answer names the daemon's archive on a plain host path (no scheme, no
// user part, nothing after the archive name).
bool IsArchiveLocation(std::string_view location);

}  // namespace admin
