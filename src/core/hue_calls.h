// The hue bridge integration's entries as the unit protocol calls them, installed at start-up, so
// that the unit protocol needs no hue code; unset ones do nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "core/xml_document.h"

namespace LumivantaModule {

struct HueCalls {
  std::function<void(const xml::Node& unit, double factor)> SetPhilipsHueLights;
  std::function<void()> DetectPhilipsHueBridge;
  // One lamp, the element "ch" + `lamp` below `unit`, at once (the hue lamp editor's preview).
  std::function<void(const xml::Node& unit, std::int64_t lamp, double factor)> SetPhilipsHueLamp;
};

}  // namespace LumivantaModule
