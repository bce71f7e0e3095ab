/*
 * Loads the alarm document from the preference folder, or builds and saves a default one, and
 * applies the migrations. Loading sets the file path and, where needed, the save block in the
 * module state, and SaveAlarmXML goes by both, so loading has to come before a migration or a
 * save. Loading and migrating expect the caller to hold the module lock.
 */
#include "core/alarm_store.h"

#include "core/store_file.h"
#include "core/xml_helper.h"
#include "platform/files.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace fs = std::filesystem;

namespace {

void AppendNotifications(const xml::Node& root) {
  xml::Node notification = XMLHelper::AddChildNodeToNode(
      XMLHelper::AddChildNodeToNode(root, "notifications"), "notification");
  notification.SetAttribute("url", "");
}

}  // namespace

xml::Document BuildDefaultAlarmXML(std::string_view recloc) {
  xml::Document alarm;
  xml::Node root = XMLHelper::AddChildNodeToNode(alarm.AsNode(), "LumivantaAlarm");
  root.SetAttribute("recloc", recloc);
  XMLHelper::AddChildNodeToNode(root, "cams");
  xml::Node actions = XMLHelper::AddChildNodeToNode(root, "actions");
  struct Action {
    const char* name;
    const char* recdur;
    const char* alert;
  };
  for (const Action& a : {Action{"disarmed", "0", "0"}, Action{"homearmed", "60", "10"},
                          Action{"armed", "300", "10"}}) {
    xml::Node state = XMLHelper::AddChildNodeToNode(actions, a.name);
    state.SetAttribute("recdur", a.recdur);
    state.SetAttribute("alert", a.alert);
  }
  XMLHelper::AddChildNodeToNode(root, "emails");
  AppendNotifications(root);
  return alarm;
}

AlarmLoad LoadLumivantaAlarmStore(State& state, const fs::path& prefs_folder,
                                  const fs::path& movies_folder) {
  platform::ExpectModuleLockHeld(__func__);
  // Start from an empty document, so that nothing of an earlier load remains when the file turns
  // out to be unreadable.
  state.AlarmXML = xml::Document();
  state.AlarmXMLFile = prefs_folder / kAlarmFileName;
  switch (ReadStoreFile(state.AlarmXMLFile, state.AlarmXML)) {
    case StoreFileRead::Loaded:
      if (!XMLHelper::FindNodeNameInXMLDocument(state.AlarmXML, "LumivantaAlarm")) {
        // With the block set, SaveAlarmXML writes nothing, so a file with an unexpected root stays
        // on disk as it was found.
        state.AlarmXMLSaveBlocked = true;
        return AlarmLoad::NoRootElement;
      }
      MigrateLumivantaAlarmXML(state);
      return AlarmLoad::Loaded;
    case StoreFileRead::Stuck:
      state.AlarmXMLSaveBlocked = true;
      return AlarmLoad::Unreadable;
    // Both cases leave no file under the store's name, so writing the default there overwrites
    // nothing.
    case StoreFileRead::Missing:
    case StoreFileRead::MovedAside:
      break;
  }
  const fs::path recordings = movies_folder / "LumivantaRecordings";
  state.AlarmXML = BuildDefaultAlarmXML(platform::ToShellPath(recordings));
  platform::EnsureFolder(recordings, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  // The document holds the folder in shell form, while Alarmrecloc keeps the plain path.
  state.Alarmrecloc = recordings;
  SaveAlarmXML(state);
  return AlarmLoad::Created;
}

bool MigrateLumivantaAlarmXML(State& state) {
  platform::ExpectModuleLockHeld(__func__);
  xml::Node root = XMLHelper::FindNodeNameInXMLDocument(state.AlarmXML, "LumivantaAlarm");
  if (!root) return false;
  bool changed = false;
  // An existing `recusr` is left alone, which also makes the step repeatable: once it is "pi", the
  // condition fails and the next load saves nothing on its account.
  if (xml::NamesEqualIgnoringCase(root.Attribute("recloc"),
                                  "/home/pi/Videos/LumivantaRecordings") &&
      root.Attribute("recusr").empty()) {
    root.SetAttribute("recusr", "pi");
    changed = true;
  }
  if (!XMLHelper::FindNodeNameInXMLDocument(state.AlarmXML, "notifications")) {
    AppendNotifications(root);
    changed = true;
  }
  // One save for both: the file then holds either the old store or the fully migrated one.
  if (changed) SaveAlarmXML(state);
  return changed;
}

bool MigrateAlarmEmailPassword(State& state,
                               const std::function<std::string(std::string_view)>& encrypt_to_hex) {
  platform::ExpectModuleLockHeld(__func__);
  xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(state.AlarmXML, "emails");
  if (!emails) return false;
  const std::string plain = emails.Attribute("pw");
  if (plain.empty()) return false;
  const std::string encrypted = encrypt_to_hex(plain);
  if (encrypted.empty()) return false;  // keep the only copy of the password
  emails.SetAttribute("epw", encrypted);
  emails.SetAttribute("pw", "");
  // One save carries both attributes, so the file does not pass through a state with the password
  // in both forms or in neither.
  SaveAlarmXML(state);
  return true;
}

bool SaveAlarmXML(State& state) {
  return WriteStoreFile(state.AlarmXMLFile, state.AlarmXML, state.AlarmXMLSaveBlocked);
}

}  // namespace LumivantaModule
