#include "core/preference_store.h"

#include <mutex>
#include <optional>

#include "core/preference_folder.h"
#include "core/xml_document.h"
#include "platform/files.h"
#include "platform/ordered_write.h"

namespace KTRModule {

namespace {

namespace fs = std::filesystem;

// Module state. The mutex only guards against a caller that runs outside the module lock; it is
// never held while anything else is waited for.
std::recursive_mutex prefs_mutex;
std::optional<xml::Document> prefsXML;
fs::path prefs_folder;
fs::path prefs_file;
bool saves_blocked = false;
std::uint64_t change_count = 0;

// The element of `key`: the first element of that name in document order, or none.
xml::Node FindKey(const xml::Document& document, std::string_view key) {
  return document.FirstElementNamed(key);
}

void EnsureOpen() {
  if (!prefsXML) InnitiatePrefs();
}

bool IsAtomChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Splits `text` at every `separator`, calling `part` on each piece; false as soon as one fails.
template <class Part>
bool EveryPart(std::string_view text, char separator, Part part) {
  while (true) {
    const std::size_t end = text.find(separator);
    if (!part(text.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool InnitiatePrefs() {
  std::lock_guard guard(prefs_mutex);
  prefsXML = xml::Document();
  ++change_count;
  saves_blocked = false;
  try {
    prefs_folder = core::PreferenceFolder();
    prefs_file = prefs_folder / kPrefsFileName;
    try {
      core::EnsurePreferenceFolder();
    } catch (const std::exception&) {
      // Without a folder the store still works in memory; the save below fails.
    }
    if (fs::exists(prefs_file)) {
      prefsXML = xml::Document::Parse(platform::ReadFile(prefs_file));
    } else {
      prefsXML->AsNode().AppendElement(kRootName);
      // Written at once, even under the module lock: the answer below depends on it.
      platform::WriteFileAtomic(prefs_file, prefsXML->ToString());
    }
    return fs::exists(prefs_file);
  } catch (const std::exception&) {
    return false;
  }
}

void SavePrefs() {
  std::lock_guard guard(prefs_mutex);
  if (!prefsXML || prefs_file.empty() || saves_blocked) return;
  platform::WriteFileInOrder(prefs_file, prefsXML->ToString());
}

void BlockSavesUntilRestart() {
  std::lock_guard guard(prefs_mutex);
  saves_blocked = true;
}

std::uint64_t PrefsChangeCount() {
  std::lock_guard guard(prefs_mutex);
  return change_count;
}

std::string GetPrefsValue(std::string_view key) {
  std::lock_guard guard(prefs_mutex);
  try {
    EnsureOpen();
    if (key.empty()) return "";
    const xml::Node element = FindKey(*prefsXML, key);
    if (!element) return "";
    const xml::Node first = element.FirstChild();
    if (!first || !first.IsText()) return "";
    return first.Text();
  } catch (const std::exception&) {
    return "";
  }
}

void SetPrefsValue(std::string_view key, std::string_view value) {
  std::lock_guard guard(prefs_mutex);
  try {
    if (key.empty()) return;
    if (!prefsXML && !InnitiatePrefs()) return;
    ++change_count;
    xml::Node element = FindKey(*prefsXML, key);
    if (element) {
      const xml::Node first = element.FirstChild();
      if (first && first.IsText()) {
        first.SetText(value);
      } else {
        element.SetText(value);
      }
    } else {
      const xml::Node root = prefsXML->Root();
      if (!root || root.Name() != kRootName) return;
      root.AppendElement(key).AppendText(value);
    }
    SavePrefs();
  } catch (const std::exception&) {
    // What changed in memory reaches the file with the next save that succeeds.
  }
}

bool ValidateEmailAdr(std::string_view address) {
  // The same language as the regular expression
  //   ^[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*@
  //   (?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$  (ignoring case)
  // checked by hand: a backtracking matcher recurses per character and overflows the stack on
  // long input.
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  const bool local_ok = EveryPart(local, '.', [](std::string_view atom) {
    if (atom.empty()) return false;
    for (char c : atom) {
      if (!IsAtomChar(c)) return false;
    }
    return true;
  });
  if (!local_ok || domain.find('.') == std::string_view::npos) return false;
  return EveryPart(domain, '.', [](std::string_view label) {
    if (label.empty() || !IsLetterOrDigit(label.front()) || !IsLetterOrDigit(label.back())) {
      return false;
    }
    for (char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') return false;
    }
    return true;
  });
}

fs::path prefsFolder() {
  std::lock_guard guard(prefs_mutex);
  return prefs_folder;
}

fs::path prefsFile() {
  std::lock_guard guard(prefs_mutex);
  return prefs_file;
}

std::string PrefsText() {
  std::lock_guard guard(prefs_mutex);
  if (!prefsXML) return "";
  try {
    return prefsXML->ToString();
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace KTRModule
