// The preference store (KTRModule): the daemon's settings as one small XML document held in
// memory and saved whole to "LumivantaDaemon_prefs.xml" in the preference folder. Root element
// "LumivantaDaemon", one child element per key holding its value as text.
//
// Reads and writes never fail visibly: a key never written, or any error, reads as ""; a write
// that cannot be saved stays in memory. Every write saves the whole file atomically with mode
// 0600 in a folder of mode 0700. A file that cannot be parsed is left untouched: the store is
// then empty for the run, and writes are dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KTRModule {

inline constexpr const char* kPrefsFileName = "LumivantaDaemon_prefs.xml";
inline constexpr const char* kRootName = "LumivantaDaemon";
// Written at the first start with no admin password, removed when the password is changed.
inline constexpr const char* kInitialAdminPasswordFile = "initial-admin-password.txt";

// Opens the store (again): a new document, the folder made when missing, the file loaded, or
// created holding only the root. True when the file exists afterwards.
bool InnitiatePrefs();
// Writes the whole document to the file, atomically; under the module lock once the lock is
// given up (see platform::WriteFileInOrder). Throws when the file cannot be written at once;
// does nothing before the store was opened.
void SavePrefs();
// From now on SavePrefs writes nothing: a restored file waits for the next start. Writes still
// change the document in memory.
void BlockSavesUntilRestart();

// Counts the changes of the document in memory (every write and every opening), so that what is
// made from its values can be kept until the next change.
std::uint64_t PrefsChangeCount();

// The value of `key` (letter case counts), or "". Opens the store when it is not open yet.
std::string GetPrefsValue(std::string_view key);
// Sets `key` to `value` and saves. An empty key does nothing. Opens the store when needed.
void SetPrefsValue(std::string_view key, std::string_view value);

// True when `address` is a plain e-mail address: local part of letters, digits and
// !#$%&'*+/=?^_`{|}~- in dot-separated runs, one "@", two or more dot-separated domain labels
// of letters, digits and inner hyphens. Letter case is ignored; nothing around it is allowed.
bool ValidateEmailAdr(std::string_view address);

// The folder and file fixed by the last InnitiatePrefs; empty before.
std::filesystem::path prefsFolder();
std::filesystem::path prefsFile();
// The document held in memory as text (for the download of the stored files).
std::string PrefsText();

}  // namespace KTRModule

// The keys of the preference store.
namespace core::prefs_keys {

inline constexpr const char* Latitude = "Latitude";
inline constexpr const char* Longitude = "Longitude";
inline constexpr const char* dst = "dst";
inline constexpr const char* AppLanguage = "AppLanguage";
inline constexpr const char* theme = "theme";
inline constexpr const char* menutitlehook = "menutitlehook";
inline constexpr const char* premenuhook = "premenuhook";
inline constexpr const char* postmenuhook = "postmenuhook";
inline constexpr const char* HideScenarios = "HideScenarios";
inline constexpr const char* pw = "pw";
inline constexpr const char* apw = "apw";
inline constexpr const char* dpw = "dpw";
inline constexpr const char* NotifyFailedLogins = "NotifyFailedLogins";
inline constexpr const char* SSLcnf = "SSLcnf";
inline constexpr const char* ipalarm = "ipalarm";
inline constexpr const char* alarmstate = "alarmstate";
inline constexpr const char* speak = "speak";
inline constexpr const char* vlcloc = "vlcloc";
inline constexpr const char* monitorcams = "monitorcams";
inline constexpr const char* sabotageemail = "sabotageemail";
inline constexpr const char* camaxs = "camaxs";
inline constexpr const char* camaxsemail = "camaxsemail";
inline constexpr const char* iptakeoverbtns = "iptakeoverbtns";
inline constexpr const char* ManualConflict = "ManualConflict";
inline constexpr const char* ManualConflictBroadcast = "ManualConflictBroadcast";
inline constexpr const char* efw = "efw";
inline constexpr const char* efwurl = "efwurl";
inline constexpr const char* RKA = "RKA";
inline constexpr const char* RKAport = "RKAport";
inline constexpr const char* RKAsubDomain = "RKAsubDomain";

}  // namespace core::prefs_keys
