/*
 * Keeps a receiver supplied with the camera addresses in the alarm store. The constructor reads
 * them once straight away, then gives the ticks a callback that repeats the read; a read ends in a
 * hand-over only when the sorted list differs from the last one handed over.
 */
#include "app/stored_cameras_first.h"

#include <algorithm>
#include <utility>

#include "core/lumivanta_module.h"
#include "platform/module_lock.h"
#include "platform/timer.h"

namespace app {
namespace {

class LoopTicks : public StoredCamerasFirst::Ticks {
 public:
  explicit LoopTicks(platform::EventLoop& loop) : timer_(loop) {}
  void Every(std::chrono::milliseconds period, std::function<void()> tick) override {
    timer_.Action = std::move(tick);
    timer_.SetPeriod(static_cast<int>(period.count()));
    timer_.SetMode(platform::Timer::Mode::Multiple);
  }

 private:
  platform::Timer timer_;
};

}  // namespace

std::unique_ptr<StoredCamerasFirst::Ticks> StoredCamerasFirst::OnLoop(platform::EventLoop& loop) {
  return std::make_unique<LoopTicks>(loop);
}

StoredCamerasFirst::StoredCamerasFirst(LumivantaModule::State& state, HandOver hand_over,
                                       std::unique_ptr<Ticks> ticks,
                                       std::chrono::milliseconds every)
    : state_(state), hand_over_(std::move(hand_over)), ticks_(std::move(ticks)) {
  Refresh();
  ticks_->Every(every, [this] { Refresh(); });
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
  // Sorting makes the comparison ignore order: cameras merely swapped in the store cause no
  // hand-over. An empty first read equals the initial `handed_`, so it is not announced either.
  std::sort(addresses.begin(), addresses.end());
  if (addresses == handed_) return;
  handed_ = addresses;
  hand_over_(std::move(addresses));
}

}  // namespace app
