/*
 * Builds light settings as copies of registry units inside the lights document, and finds them
 * again by id or zone. AddLightSetting and AddUnitToLightSetting share AppendCopy, which picks the
 * bridge or the channel layout by the entry's type, and AppendMusic. Both change the document in
 * place under the module lock and leave saving to the caller. The two lookups at the end only
 * read.
 */
#include "core/light_settings.h"

#include "core/record_id.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

bool IsHue(const xml::Node& unit) {
  return xml::NamesEqualIgnoringCase(unit.Attribute("type"), "hue");
}

void CopyAttributes(const xml::Node& from, const xml::Node& to,
                    std::initializer_list<const char*> names) {
  for (const char* name : names) to.SetAttribute(name, from.Attribute(name));
}

struct CopyValues {
  const char* state;
  const char* value;  // also hue and sat of a lamp
};

// A registry entry whose shape is off (fewer channels or lamps without a name) is copied with
// empty values where it lacks them, rather than leaving a half-made copy behind.
void AppendCopy(const xml::Node& units, const xml::Node& entry, CopyValues light, CopyValues lamp) {
  xml::Node copy = XMLHelper::AddChildNodeToNode(units, "unit");
  // The entry's type decides which values count: a bridge uses only the lamp values, any other
  // unit only the light values.
  if (IsHue(entry)) {
    CopyAttributes(entry, copy, {"mac", "ip", "port", "type", "name", "id", "usr"});
    std::size_t k = 0;
    for (const xml::Node& registry_lamp : entry.ElementChildren()) {
      xml::Node ch = XMLHelper::AddChildNodeToNode(copy, "ch" + std::to_string(++k));
      ch.SetAttribute("lampid", registry_lamp.Attribute("lampid"));
      ch.SetAttribute("state", lamp.state);
      for (const char* attribute : {"value", "hue", "sat"}) ch.SetAttribute(attribute, lamp.value);
      ch.SetAttribute("dimspeed", "4");
      XMLHelper::AddTextNodeToNode(ch, registry_lamp.Text());
    }
    return;
  }
  CopyAttributes(entry, copy, {"mac", "ip", "port", "type", "name", "channels"});
  // Twelve channels are written whatever the entry holds. ElementAt counts from 0, so ch1 takes
  // element 0; with four registry channels, ch5 to ch12 get an empty color and text but still the
  // state and value.
  for (std::size_t n = 1; n <= 12; ++n) {
    xml::Node channel = entry.ElementAt(n - 1);
    xml::Node ch = XMLHelper::AddChildNodeToNode(copy, "ch" + std::to_string(n));
    ch.SetAttribute("state", light.state);
    ch.SetAttribute("value", light.value);
    ch.SetAttribute("dimspeed", "7");
    ch.SetAttribute("color", channel ? channel.Attribute("color") : "");
    XMLHelper::AddTextNodeToNode(ch, channel ? channel.Text() : "");
  }
}

void AppendMusic(const xml::Node& setting) {
  xml::Node music = XMLHelper::AddChildNodeToNode(setting, "music");
  music.SetAttribute("mode", "0");
  music.SetAttribute("volume", "-1");
}

}  // namespace

std::string AddLightSetting(const xml::Document& lights) {
  platform::ExpectModuleLockHeld(__func__);
  xml::Node registry = XMLHelper::FindNodeNameInXMLNode(
      XMLHelper::FindNodeNameInXMLDocument(lights, "myunits"), "units");
  xml::Node mysettings = XMLHelper::FindNodeNameInXMLDocument(lights, "mysettings");
  // Checked before the first append, so a store that lacks a section is left unchanged by the
  // throw.
  if (!registry || !mysettings) throw std::invalid_argument("the lights store lacks a section");

  xml::Node setting = XMLHelper::AddChildNodeToNode(mysettings, "setting");
  // The new element is already attached, so the count includes it: with mysettings empty before,
  // "1" is passed.
  const std::string id = NewRecordId(lights, "L-", std::to_string(mysettings.ElementCount()));
  setting.SetAttribute("id", id);
  setting.SetAttribute("effect", "0");
  setting.SetAttribute("name", "New Light Setting");
  xml::Node units = XMLHelper::AddChildNodeToNode(setting, "units");

  const std::vector<xml::Node> entries = registry.ElementChildren();
  // This return comes before the copies and the music, so a large registry gives a setting whose
  // units element is empty.
  if (entries.size() >= 6) return id;
  // Counts the entries before unpaired bridges are skipped: one light unit beside an unpaired
  // bridge makes two entries, so its channels get 0 and not 40.
  const bool lone = entries.size() < 2;
  const CopyValues values = lone ? CopyValues{"1", "40"} : CopyValues{"0", "0"};
  for (const xml::Node& entry : entries) {
    if (IsHue(entry) && core::Val(entry.Attribute("state")) <= 0) continue;
    AppendCopy(units, entry, values, values);
  }
  AppendMusic(setting);
  return id;
}

void AddUnitToLightSetting(const xml::Node& setting, const xml::Node& unit) {
  platform::ExpectModuleLockHeld(__func__);
  if (!setting || !unit) throw std::invalid_argument("XML node is none");
  xml::Node units = XMLHelper::FindNodeNameInXMLNode(setting, "units");
  if (!units) throw std::invalid_argument("the light setting has no units");
  AppendCopy(units, unit, {"1", "50"}, {"1", "40"});
  AppendMusic(setting);
}

std::vector<xml::Node> UnitsOfSetting(const xml::Document& lights, std::string_view id) {
  std::vector<xml::Node> found;
  for (const xml::Node& setting : lights.Elements("//setting", "id", id)) {
    for (const xml::Node& units : setting.ElementChildren("units")) {
      for (xml::Node& unit : units.ElementChildren("unit")) found.push_back(std::move(unit));
    }
  }
  return found;
}

std::vector<xml::Node> SettingsInZone(const xml::Document& lights, std::string_view zone_id) {
  std::vector<xml::Node> found;
  // The lookup yields zone links, and two steps up (zones, then setting) lead to the setting.
  // Links from settings A, A, B give A, B, so comparing with the last one found is enough.
  for (const xml::Node& link : lights.Elements("//mysettings/setting/zones/zone", "zid", zone_id)) {
    xml::Node setting = link.Parent().Parent();
    // Links come in document order, so a setting's second link follows its first.
    if (found.empty() || !(found.back() == setting)) found.push_back(std::move(setting));
  }
  return found;
}

}  // namespace LumivantaModule
