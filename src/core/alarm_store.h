// The alarm store: recordings folder, per-state settings, cameras, state actions, the e-mail
// account and recipients and the notification URL, in Lumivanta_alarm.xml in the preference
// folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/lumivanta_module.h"

namespace LumivantaModule {

inline constexpr char kAlarmFileName[] = "Lumivanta_alarm.xml";

enum class AlarmLoad {
  Loaded,         // the file was read, and saved again when a migration applied
  Created,        // no usable file: the default store was built and saved (an unreadable
                  // file was first renamed to <file>.bad-<local time>)
  NoRootElement,  // the file holds no LumivantaAlarm element; kept as loaded, never saved
  Unreadable,     // the file could not be read nor moved aside; the store stays empty and
                  // is never saved
};

// The default store with `recloc` (a shell path) on its root.
xml::Document BuildDefaultAlarmXML(std::string_view recloc);

// The alarm step of the module start: sets the file in `prefs_folder` and loads and migrates
// it, or builds the default store, creating the recordings folder `LumivantaRecordings` in
// `movies_folder` (kept in Alarmrecloc), and saves it. A save error throws.
AlarmLoad LoadLumivantaAlarmStore(State& state, const std::filesystem::path& prefs_folder,
                                  const std::filesystem::path& movies_folder);

// The load-time migrations: `recusr` "pi" for the old default recordings folder, and the
// `notifications` section when missing. Saves when one applied and returns whether one did.
bool MigrateLumivantaAlarmXML(State& state);

// Moves a plain e-mail password `pw` of the first `emails` element into `epw` as
// encrypt_to_hex(pw) and saves. `pw` is emptied only once `epw` holds the encrypted form; an
// encryption giving "" changes nothing. Returns whether the password was moved.
bool MigrateAlarmEmailPassword(State& state,
                               const std::function<std::string(std::string_view)>& encrypt_to_hex);

// Writes the whole document to AlarmXMLFile atomically (mode 0600) and returns true. Returns
// false, writing nothing, while the store is blocked from saving. A write error throws
// std::system_error; the document keeps its changes. Under the module lock the text is taken
// now and written once the lock is given up (a write error is then logged).
bool SaveAlarmXML(State& state);

}  // namespace LumivantaModule
