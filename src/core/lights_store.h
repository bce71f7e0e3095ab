// The lights store: the unit registry, light settings, schedules, zones and scenarios in one XML
// document, Lumivanta_lights.xml in the preference folder.
#pragma once

#include <filesystem>

#include "core/lumivanta_module.h"
#include "platform/clock.h"

namespace LumivantaModule {

inline constexpr char kLightsFileName[] = "Lumivanta_lights.xml";

// Outcome of the lights step of the module start.
enum class LightsLoad {
  Loaded,         // the file was read (and migrated when it was an old one)
  Created,        // no usable file: an empty store was built and is not saved yet
  NoRootElement,  // the file holds no LumivantaLight element: log it and exit non-zero
};

// The empty store: LumivantaLight (no version) holding myunits/units, mysettings, myschedules,
// myzones and myscenarios.
xml::Document BuildEmptyLumivantaLightXML();

// Parses LumivantaLightXMLFile into LumivantaLightXML. False when the file is missing or cannot
// be read or parsed; such a file is first renamed to <file>.bad-<local time>, and when even
// that fails the store is blocked from being saved over it.
bool LoadLumivantaLightXMLFile(State& state);

// The lights step of the module start: sets the file in `prefs_folder`, loads it, migrates an
// old store, or builds the empty store when there is no usable file. A file without a
// LumivantaLight element blocks every save of the store.
LightsLoad LoadLumivantaLightStore(State& state, const std::filesystem::path& prefs_folder);

// Gives every schedule the id "Sch-" + the time of `start` + its position from 0 and sets
// version "1" on the root; nothing is saved.
void MigrateLumivantaScheduleIds(const xml::Document& lights, const platform::LocalDateTime& start);

// Writes the whole document to LumivantaLightXMLFile atomically (mode 0600) and returns true.
// Returns false, writing nothing, while the store is blocked from saving. A write error throws
// std::system_error; the document keeps its changes. Under the module lock the text is taken
// now and written once the lock is given up (a write error is then logged).
bool SaveLumivantaLightXML(State& state);

}  // namespace LumivantaModule
