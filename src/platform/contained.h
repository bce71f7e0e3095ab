// One step of a sequence whose steps must not stop each other (a start-up, a scheduler run, an
// alarm run): the step's error is dropped and the caller goes on with its next step.
#pragma once

namespace platform {

template <class Step>
void Contained(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace platform
