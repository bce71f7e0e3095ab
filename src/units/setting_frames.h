// The frames a light setting sends at a dim factor, kept between switches: reading the twelve
// channels of every unit costs more than sending them, and a switch pressed again sends the same
// frames. They are made once per change of the lights store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/xml_document.h"

namespace units {

// One unit of the setting, in the setting's order.
struct SettingFrame {
  xml::Node unit;    // the setting's copy of the unit
  bool hue = false;  // a hue bridge: handed the switch each time, never a frame
  std::string address;
  int port = 0;
  std::optional<std::string> bytes;  // SetLights; none when nothing goes to this unit
};

class SettingFrames {
 public:
  using Frames = std::shared_ptr<const std::vector<SettingFrame>>;
  using Make = std::function<std::vector<SettingFrame>()>;

  // The frames of setting `id` at `factor` in `lights`: the kept ones while `lights` is the
  // document they were made from at the same change count, else those `make` gives now. They
  // stay whole in the caller's hands whatever changes meanwhile.
  Frames Get(const xml::Document& lights, std::string_view id, double factor, const Make& make);

 private:
  // A client dimming in ever other steps cannot grow memory: past this, all are dropped.
  static constexpr std::size_t kMaxKept = 64;

  xml::DocumentVersion made_from_;
  std::map<std::pair<std::string, double>, Frames> kept_;
};

}  // namespace units
