#include <cmath>

#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "units/unit_sockets.h"

namespace units {
namespace {

// Copies byte N+1 of the reply into `attribute` of input N's element, for inputs 1 to
// `last_input`, writing only what differs; saves the store once when anything changed.
void CopyInputValues(const UnitCommandPacket& frame, const xml::Node& unit, const char* attribute,
                     int last_input) {
  bool changed = false;
  for (int input = 1; input <= last_input; ++input) {
    const xml::Node element = XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
    if (!element) continue;
    const double stored = std::trunc(core::Val(element.Attribute(attribute)));
    const int reported = frame.Byte(static_cast<std::size_t>(input) + 1);
    if (stored == reported) continue;
    element.SetAttribute(attribute, std::to_string(reported));
    changed = true;
  }
  if (changed) LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
}

}  // namespace

void UDPSock1::Process_Cmd_52(const UnitCommandPacket& frame, const xml::Node& unit) {
  CopyInputValues(frame, unit, "delay", 7);
}

void UDPSock1::Process_Cmd_55(const UnitCommandPacket& frame, const xml::Node& unit) {
  CopyInputValues(frame, unit, "nc", 6);
}

void UDPSock1::Process_Cmd_56(const UnitCommandPacket& frame, const xml::Node& unit) {
  CopyInputValues(frame, unit, "udp", 7);
}

}  // namespace units
