/*
 * Does the work behind the settings that needs no control at hand: it reads stored row numbers,
 * finds the mail account element, builds the enhanced style sheet, makes the certificate, restores
 * store files and judges an offered update. The parts are largely independent, but the restore
 * functions share one table of file names and root elements. RestoreStoredFile writes its bytes
 * unchecked, so a caller has to ask StoredFileNamed and HoldsStore first. The certificate can be
 * made in a background job, whose outcome is posted back to the daemon's loop.
 */
#include "admin/daemon/settings_rows.h"

#include <array>
#include <cctype>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "admin/page/held_wait.h"
#include "core/default_files.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/background_jobs.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"
#include "platform/process.h"
#include "platform/whole_number.h"

namespace admin {

namespace fs = std::filesystem;

int StoredRow(std::string_view stored) {
  return platform::SaturatedWholeNumber<int>(core::Val(stored));
}

// Creates the element when the store has none, so even a read such as LoadRecoveryAccount can add
// an empty one to the document in memory. The result is null when the document has no root, and
// callers must test for it.
xml::Node MailAccountElement() {
  xml::Document& store = LumivantaModule::Module().AlarmXML;
  if (xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(store, "emails")) return emails;
  const xml::Node root = store.Root();
  return root ? root.AppendElement("emails") : xml::Node();
}

// --- the served style sheets ---

namespace {

// Appends `declarations` at the end of the rule that begins with `selector` in `sheet`.
void AppendToRule(std::string& sheet, std::string_view selector, std::string_view declarations) {
  // The line break before the selector and the brace after it make this a whole match: "#l1" does
  // not find "#l10". A sheet without the rule stays unchanged.
  const std::size_t start = sheet.find("\n" + std::string(selector) + " {\n");
  if (start == std::string::npos) return;
  // Inserting at end + 1 puts the declarations after the last line's break and before the closing
  // brace.
  const std::size_t end = sheet.find("\n}\n", start);
  if (end != std::string::npos) sheet.insert(end + 1, declarations);
}

}  // namespace

std::string EnhancedStyleSheet() {
  std::string sheet(core::kDefaultStyleSheet);
  for (int bar = 0; bar <= 9; ++bar)
    AppendToRule(sheet, "#l" + std::to_string(bar),
                 "  margin-bottom: 10px;\n  text-align: center;\n");
  AppendToRule(sheet, "#l10", "  text-align: center;\n");

  // A caption under each level bar, one row below them all: each bar's height plus 7 pixels.
  static constexpr std::array<const char*, 11> kCaptions = {
      "OFF", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "ON"};
  std::string captions =
      "#slider {\n  font: 11px \"lucida Grande\", verdana, helvetica, sans-serif;\n}\n\n";
  for (int bar = 0; bar <= 10; ++bar) {
    // Bars 0 and 1 are 5 high and each later one 3 more: bar 2 gives 8 and bar 10 gives 32, so
    // their captions sit at 12, 15 and 39 pixels.
    const int height = bar <= 1 ? 5 : 5 + 3 * (bar - 1);
    captions += "#l" + std::to_string(bar) + ":after {\n  content: \"" + kCaptions[bar] +
                "\";\n  position: relative;\n  top: " + std::to_string(height + 7) + "px;\n}\n\n";
  }
  // The captions go in front of this rule; if the default sheet lacks it, they are left out and
  // the other changes remain.
  const std::size_t form_man = sheet.find("\nform.man {\n");
  if (form_man != std::string::npos) sheet.insert(form_man + 1, captions);
  return sheet;
}

std::string StyleSheetOfTheme(int row) {
  return row == 0 ? std::string(core::kDefaultStyleSheet) : EnhancedStyleSheet();
}

// --- the certificate ---

std::optional<std::string> MakeSelfSignedCertificate(const fs::path& folder,
                                                     const std::string& subject) {
  const std::string key = (folder / "lumivanta.key").string();
  const std::string request = (folder / "lumivanta.csr").string();
  const std::string certificate = (folder / "lumivanta.crt").string();
  // Each step reads what an earlier one wrote: the key first, then the request made with it, then
  // the certificate signed with that same key. The subject is passed as a single argument.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "genrsa", "-out", key, "2048"},
      {"openssl", "req", "-new", "-key", key, "-out", request, "-subj", subject},
      {"openssl", "x509", "-req", "-days", "3650", "-in", request, "-signkey", key, "-out",
       certificate},
  };
  for (const auto& step : steps) {
    const platform::ProcessResult result = platform::RunProcess(step);
    if (!result.started) return "the program openssl could not be started.";
    // step[1] is the openssl subcommand, so a failure names "genrsa", "req" or "x509". The first
    // failure ends the run, and files from earlier steps stay in the folder.
    if (result.exit_status != 0) return "openssl " + step[1] + " failed:\n" + result.output;
  }
  // The daemon's file holds the certificate followed by its key. It is written after all steps
  // have succeeded, so a failed openssl run leaves an existing one as it was.
  try {
    platform::WriteFileAtomic(folder / "LumivantaDaemon.crt",
                              platform::ReadFile(certificate) + platform::ReadFile(key));
  } catch (const std::system_error& error) {
    return std::string("LumivantaDaemon.crt could not be written: ") + error.what();
  }
  return std::nullopt;
}

void MakeSelfSignedCertificateInBackground(
    const fs::path& folder, const std::string& subject,
    std::function<void(std::optional<std::string> failure)> done) {
  // The job owns copies of the folder and subject, as the caller's references may be gone when it
  // runs. It is mutable so that done can be moved on.
  platform::RunInBackground(
      [loop = DaemonLoop().MakePoster(), folder, subject, done = std::move(done)]() mutable {
        std::optional<std::string> failure;
        // Exceptions become a failure text here, so that done is still called with an outcome.
        try {
          failure = MakeSelfSignedCertificate(folder, subject);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        // Posting makes done run on the daemon's loop and not in the background job, so it may
        // touch the panel.
        loop.Post([failure = std::move(failure), done = std::move(done)] { done(failure); });
      });
}

// --- the restore ---

namespace {

struct StoredFileKind {
  StoredFile which;
  const char* file_name;
  const char* root;
};
// KindOf uses the StoredFile value as an index, so the rows must stand in the order of the
// enumerators.
constexpr std::array<StoredFileKind, 3> kStoredFiles{{
    {StoredFile::Lights, "Lumivanta_lights.xml", "LumivantaLight"},
    {StoredFile::Alarm, "Lumivanta_alarm.xml", "LumivantaAlarm"},
    {StoredFile::Prefs, "LumivantaDaemon_prefs.xml", KTRModule::kRootName},
}};

const StoredFileKind& KindOf(StoredFile which) {
  return kStoredFiles[static_cast<std::size_t>(which)];
}

}  // namespace

std::optional<StoredFile> StoredFileNamed(std::string_view name) {
  for (const StoredFileKind& kind : kStoredFiles)
    if (platform::EqualsIgnoringCase(name, kind.file_name)) return kind.which;
  return std::nullopt;
}

const char* FileName(StoredFile which) {
  return KindOf(which).file_name;
}

// Compares the root element's name alone; the content below it is not examined. Bytes that do not
// parse, or have no root, give false.
bool HoldsStore(StoredFile which, std::string_view bytes) {
  try {
    const xml::Node root = xml::Document::Parse(bytes).Root();
    return root && root.Name() == KindOf(which).root;
  } catch (const std::exception&) {
    return false;
  }
}

void RestoreStoredFile(StoredFile which, std::string_view bytes) {
  // The file is written before saves are blocked: if this throws, saving goes on as before.
  platform::WriteFileAtomic(KTRModule::prefsFolder() / FileName(which), bytes);
  // Until the next start loads it, no save may put the document in memory over it.
  LumivantaModule::State& module = LumivantaModule::Module();
  switch (which) {
    case StoredFile::Lights:
      module.LumivantaLightXMLSaveBlocked = true;
      break;
    case StoredFile::Alarm:
      module.AlarmXMLSaveBlocked = true;
      break;
    case StoredFile::Prefs:
      KTRModule::BlockSavesUntilRestart();
      break;
  }
}

// --- the update check ---

namespace {

// The leading decimal number of a version field, held to what an int can take.
long long VersionField(std::string_view field) {
  return platform::SaturatedWholeNumber<long long>(core::Val(field), 0,
                                                   std::numeric_limits<int>::max());
}

}  // namespace

bool IsNewerVersion(std::string_view service_version, int major, int minor, int bug) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // A text without a dot still yields one field; at the last field dot is npos, and substr takes
  // the rest.
  while (true) {
    const std::size_t dot = service_version.find('.', start);
    fields.push_back(service_version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "3.1" has two fields and is never newer. "3.1.0" is newer than 3, 0, 9, because the second
  // field decides; an equal version is not newer.
  if (fields.size() != 3) return false;
  // The fields compare in order, so a large minor number never outweighs the major one.
  const std::array<long long, 3> theirs = {VersionField(fields[0]), VersionField(fields[1]),
                                           VersionField(fields[2])};
  const std::array<long long, 3> ours = {major, minor, bug};
  return theirs > ours;
}

bool IsArchiveLocation(std::string_view location) {
  constexpr std::string_view kArchive = "LumivantaDaemon.zip";
  if (location.size() < kArchive.size() ||
      !platform::EqualsIgnoringCase(location.substr(location.size() - kArchive.size()), kArchive))
    return false;
  // A host (letters, digits, dots, hyphens; an optional port), then a plain path.
  const std::size_t slash = location.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const std::string_view host = location.substr(0, slash);
  // For "host:8080/a/LumivantaDaemon.zip" the colon is at 4, so positions 5 to 8 must be digits.
  // Without a colon the position is npos, no index exceeds it, and the host rule covers the whole
  // part.
  const std::size_t colon = host.find(':');
  for (std::size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    const bool ok = i > colon ? std::isdigit(c) != 0
                              : (std::isalnum(c) != 0 || c == '.' || c == '-' || i == colon);
    if (!ok) return false;
  }
  // The path starts at the slash itself. Characters such as "?", "#", "@" or a space are refused.
  for (const char ch : location.substr(slash)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0 && std::string_view("._~/%-").find(ch) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace admin
