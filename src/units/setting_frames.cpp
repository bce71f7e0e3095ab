#include "units/setting_frames.h"

#include <cmath>

namespace units {

SettingFrames::Frames SettingFrames::Get(const xml::Document& lights, std::string_view id,
                                         double factor, const Make& make) {
  // NaN equals nothing, so as a key it would find any other factor's frames.
  if (std::isnan(factor)) return std::make_shared<const std::vector<SettingFrame>>(make());
  if (!made_from_.Matches(lights) || kept_.size() >= kMaxKept) {
    kept_.clear();
    made_from_.Take(lights);
  }
  auto key = std::make_pair(std::string(id), factor);
  if (const auto kept = kept_.find(key); kept != kept_.end()) return kept->second;
  Frames made = std::make_shared<const std::vector<SettingFrame>>(make());
  kept_.emplace(std::move(key), made);
  return made;
}

}  // namespace units
