// A fixed number of controls of one kind in one container, reached by index (the channel rows of
// an editor): `ui::ControlArray<ui::Slider, 12> Levels{this};`.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace ui {

class Container;

template <class T, std::size_t N>
class ControlArray {
 public:
  explicit ControlArray(Container* parent) {
    for (auto& c : controls_) c = std::make_unique<T>(parent);
  }
  T& operator[](std::size_t i) { return *controls_.at(i); }
  const T& operator[](std::size_t i) const { return *controls_.at(i); }
  static constexpr std::size_t size() { return N; }

  // The index of `control` in the array, or -1.
  int IndexOf(const T* control) const {
    for (std::size_t i = 0; i < N; ++i)
      if (controls_[i].get() == control) return static_cast<int>(i);
    return -1;
  }

 private:
  std::array<std::unique_ptr<T>, N> controls_;
};

}  // namespace ui
