/*
 * Edits zones, zone links and light settings in place in the lights store's tree. Each public
 * function first calls ExpectModuleLockHeld, then looks up its elements and changes them.
 * ReIndexSetting alone also saves; changes by the others stay in the tree until something else
 * saves it.
 */
#include "core/zones.h"

#include <string>

#include "core/lights_store.h"
#include "core/record_id.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

xml::Node SettingById(const xml::Document& lights, std::string_view id) {
  return lights.FirstElement("//mysettings/setting", "id", id);
}

}  // namespace

void AddLumivantaZONE(const xml::Document& lights) {
  platform::ExpectModuleLockHeld(__func__);
  xml::Node zone = XMLHelper::AddChildNodeToNode(
      XMLHelper::FindNodeNameInXMLDocument(lights, "myzones"), "zone");
  zone.SetAttribute("id", NewRecordId(lights, "Z-"));
  zone.SetAttribute("name", "New Zone");
}

void AddSettingToZone(const xml::Document& lights, std::string_view setting_id,
                      std::string_view zone_id) {
  platform::ExpectModuleLockHeld(__func__);
  // The ids are bound as XPath variables, so a quote inside one is compared as text and cannot
  // break the expression.
  const xml::Variables ids = {{"sid", std::string(setting_id)}, {"zid", std::string(zone_id)}};
  xml::Node setting = lights.FirstElement("//setting", "id", setting_id);
  if (!setting) return;
  xml::Node zones = setting.FirstElementChild("zones");
  if (!zones) zones = XMLHelper::AddChildNodeToNode(setting, "zones");
  if (lights.SelectFirst("//setting[@id=$sid]//zone[@zid=$zid]", ids)) return;
  XMLHelper::AddChildNodeToNode(zones, "zone").SetAttribute("zid", zone_id);
}

void DeleteLightSetting(const xml::Document& lights, std::string_view setting_id) {
  platform::ExpectModuleLockHeld(__func__);
  try {
    // Schedules go before settings, so an error that ends the work halfway leaves no schedule
    // pointing at a setting already removed.
    for (const xml::Node& schedule :
         lights.Elements("//myschedules/schedule", "setting", setting_id)) {
      schedule.Remove();
    }
    for (const xml::Node& setting : lights.Elements("//mysettings/setting", "id", setting_id)) {
      setting.Remove();
    }
  } catch (const std::exception&) {
  }
}

void ReIndexSetting(State& state, std::string_view move_id, std::string_view before_id) {
  platform::ExpectModuleLockHeld(__func__);
  try {
    xml::Node moved = SettingById(state.LumivantaLightXML, move_id);
    if (!moved) return;
    xml::Node before = SettingById(state.LumivantaLightXML, before_id);
    if (!before || moved == before) return;
    // Inserting through the parent of `before` relinks the element itself: with settings A, B, C,
    // moving C before A gives C, A, B.
    before.Parent().InsertBefore(moved, before);
    SaveLumivantaLightXML(state);
  } catch (const std::exception&) {
  }
}

}  // namespace LumivantaModule
