/*
 * Adds light units to the registry in the lights store, each filled with default channels and, for
 * types with inputs, button presets. The type text decides both the display name and whether
 * presets are made. All checks come before the first append, so a refused unit leaves the store as
 * it was. The caller must hold the module lock.
 */
#include "core/unit_registry.h"

#include <string>

#include "core/message_box.h"
#include "core/xml_helper.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

// Compares only the start of the type, ignoring letter case, and the first match wins: "dim2" is a
// "Dimmer", while an empty or unlisted type is an "LED driver".
const char* NameOfKind(std::string_view type) {
  static constexpr std::pair<std::string_view, const char*> kNames[] = {
      {"CCD", "Constant Current Driver"}, {"CVD", "Constant Voltage Driver"},
      {"SLD", "Slim LED driver"},         {"DIM", "Dimmer"},
      {"LSD", "LED strip driver"},        {"PoE", "PoE LED driver"},
  };
  for (const auto& [kind, name] : kNames) {
    if (platform::StartsWithIgnoringCase(type, kind)) return name;
  }
  return "LED driver";
}

xml::Node AppendChannel(const xml::Node& parent, int n, const char* state, const char* value) {
  xml::Node ch = XMLHelper::AddChildNodeToNode(parent, "ch" + std::to_string(n));
  ch.SetAttribute("state", state);
  ch.SetAttribute("value", value);
  ch.SetAttribute("dimspeed", "8");
  ch.SetAttribute("color", "w");
  return ch;
}

}  // namespace

bool hasbuttons(std::string_view type) {
  return !type.empty() && !xml::NamesEqualIgnoringCase(type, "LED5.1") &&
         !xml::NamesEqualIgnoringCase(type, "PoE1.0");
}

void AddLumivantaLightUnit(const xml::Document& lights, std::string_view mac, std::string_view ip,
                           std::string_view port, std::string_view type) {
  platform::ExpectModuleLockHeld(__func__);
  const char* name = NameOfKind(type);
  xml::Node units = XMLHelper::FindNodeNameInXMLNode(
      XMLHelper::FindNodeNameInXMLDocument(lights, "myunits"), "units");
  if (!units) throw std::invalid_argument("the lights store has no unit registry");
  // With 98 units one more is accepted, making 99; the next call stops here.
  if (units.ElementCount() >= kMaxRegistryUnits) {
    core::ShowMessageBox("Sorry, you can only have up to 99 Lumivanta Light Units.");
    return;
  }
  xml::Node unit = XMLHelper::AddChildNodeToNode(units, "unit");
  unit.SetAttribute("mac", mac);
  unit.SetAttribute("ip", ip);
  unit.SetAttribute("port", port);
  unit.SetAttribute("type", type);
  unit.SetAttribute("name", name);
  for (int n = 1; n <= 12; ++n) {
    XMLHelper::AddTextNodeToNode(AppendChannel(unit, n, "1", "50"), "Channel " + std::to_string(n));
  }
  if (!hasbuttons(type)) return;
  // Each preset lists all twelve channels but sets only the one with its own number: btn3 has ch3
  // at state 1, value 250, and the other eleven at state 0, value 251. Channels 7 to 12 are
  // therefore at state 0 in every preset.
  for (int input = 1; input <= 6; ++input) {
    xml::Node preset = XMLHelper::AddChildNodeToNode(unit, "btn" + std::to_string(input));
    preset.SetAttribute("btnID", std::to_string(input));
    for (int n = 1; n <= 12; ++n) {
      AppendChannel(preset, n, n == input ? "1" : "0", n == input ? "250" : "251");
    }
  }
}

}  // namespace LumivantaModule
