/*
 * Builds, loads, migrates and saves the lights document held in the module state.
 * LoadLumivantaLightStore drives the start: it sets the path, has the file read, then falls back
 * to the empty store or migrates an old one. A file that is unusable but still in place sets a
 * flag in the state, which SaveLumivantaLightXML hands to the writer so that the file is not
 * overwritten.
 */
#include "core/lights_store.h"

#include "core/record_id.h"
#include "core/store_file.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"

namespace LumivantaModule {

xml::Document BuildEmptyLumivantaLightXML() {
  xml::Document lights;
  xml::Node root = XMLHelper::AddChildNodeToNode(lights.AsNode(), "LumivantaLight");
  XMLHelper::AddChildNodeToNode(XMLHelper::AddChildNodeToNode(root, "myunits"), "units");
  for (const char* section : {"mysettings", "myschedules", "myzones", "myscenarios"}) {
    XMLHelper::AddChildNodeToNode(root, section);
  }
  return lights;
}

bool LoadLumivantaLightXMLFile(State& state) {
  platform::ExpectModuleLockHeld(__func__);
  switch (ReadStoreFile(state.LumivantaLightXMLFile, state.LumivantaLightXML)) {
    case StoreFileRead::Loaded:
      return true;
    case StoreFileRead::Stuck:
      // The bad file is still at its path, so saving has to stop; the other two failures leave the
      // path free.
      state.LumivantaLightXMLSaveBlocked = true;
      return false;
    case StoreFileRead::Missing:
    case StoreFileRead::MovedAside:
      break;
  }
  return false;
}

LightsLoad LoadLumivantaLightStore(State& state, const std::filesystem::path& prefs_folder) {
  platform::ExpectModuleLockHeld(__func__);
  state.LumivantaLightXML = xml::Document();
  state.LumivantaLightXMLFile = prefs_folder / kLightsFileName;
  if (!LoadLumivantaLightXMLFile(state)) {
    // Also reached when the file was stuck: the run then works on an empty store while the save
    // block keeps the file.
    state.LumivantaLightXML = BuildEmptyLumivantaLightXML();
    return LightsLoad::Created;
  }
  xml::Node root = state.LumivantaLightXML.SelectFirst("//LumivantaLight");
  if (!root) {
    // Not a lights store: never write over it.
    state.LumivantaLightXMLSaveBlocked = true;
    return LightsLoad::NoRootElement;
  }
  if (core::Val(root.Attribute("version")) < 1) {
    MigrateLumivantaScheduleIds(state.LumivantaLightXML, platform::LocalNow());
  }
  return LightsLoad::Loaded;
}

void MigrateLumivantaScheduleIds(const xml::Document& lights,
                                 const platform::LocalDateTime& start) {
  platform::ExpectModuleLockHeld(__func__);
  const std::string time = RecordTime(start);
  std::size_t position = 0;
  for (const xml::Node& schedule : lights.Select("//myschedules/schedule")) {
    // All ids share one time, so the position keeps them apart: three schedules end in 0, 1 and 2.
    schedule.SetAttribute("id", "Sch-" + time + std::to_string(position++));
  }
  // Once saved, the version keeps the next load from renumbering the schedules.
  if (xml::Node root = lights.SelectFirst("//LumivantaLight")) root.SetAttribute("version", "1");
}

bool SaveLumivantaLightXML(State& state) {
  return WriteStoreFile(state.LumivantaLightXMLFile, state.LumivantaLightXML,
                        state.LumivantaLightXMLSaveBlocked);
}

}  // namespace LumivantaModule
