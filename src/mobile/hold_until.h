// Holding a page's answer back until a time on the microsecond clock, without a thread waiting:
// the server sends it once the time has come, and other requests run meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "mobile/mobile_context.h"

namespace mobile {

using HeldPageStep = std::function<void(MobileRequest& page)>;

// Holds `page`'s answer until platform::Microseconds() reaches `until_us` (it goes out at once
// when that time has passed). `then`, when given, runs at that time under the module lock with
// the same request and answer, and may change the answer or hold it again. The waker ends the
// hold early.
std::shared_ptr<platform::HoldWaker> HoldUntil(MobileRequest& page, std::int64_t until_us,
                                               HeldPageStep then = {});

}  // namespace mobile
