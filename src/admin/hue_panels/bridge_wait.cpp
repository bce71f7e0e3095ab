#include <utility>

#include "admin/hue_panels/hue_panels.h"
#include "admin/page/held_wait.h"

namespace admin {

namespace {

// The request's own limit counts from when a background worker takes it up; a queue of fetches
// before it delays its answer by that much.
constexpr std::chrono::seconds kTurnMargin{1};

}  // namespace

LumivantaModule::BridgeAnswer ContinueAfterBridge(ui::Container& view, std::chrono::seconds limit,
                                                  std::function<void(const std::string&)> step) {
  return [life = view.weak_from_this(), hold = ui::HoldAnswer(limit + kTurnMargin),
          step = std::move(step)](const std::string& answer) {
    if (const auto alive = life.lock()) ContinueView(*alive, hold, [&] { step(answer); });
    // A step that asks the bridge again has held the answer anew.
    if (hold) hold->Release();
  };
}

}  // namespace admin
