#include "app/stored_cameras_first.h"

#include <algorithm>
#include <utility>

#include "core/lumivanta_module.h"
#include "platform/module_lock.h"

namespace app {

StoredCamerasFirst::StoredCamerasFirst(platform::EventLoop& loop, LumivantaModule::State& state,
                                       HandOver hand_over, std::chrono::milliseconds every)
    : state_(state), hand_over_(std::move(hand_over)), timer_(loop) {
  Refresh();
  timer_.Action = [this] { Refresh(); };
  timer_.SetPeriod(static_cast<int>(every.count()));
  timer_.SetMode(platform::Timer::Mode::Multiple);
}

void StoredCamerasFirst::Refresh() {
  std::vector<std::string> addresses;
  {
    const platform::ModuleLock lock;
    for (const xml::Node& cam : state_.AlarmXML.Elements("//cams/cam")) {
      addresses.push_back(cam.Attribute("ip"));
    }
  }
  std::erase(addresses, "");
  std::sort(addresses.begin(), addresses.end());
  if (addresses == handed_) return;
  handed_ = addresses;
  hand_over_(std::move(addresses));
}

}  // namespace app
