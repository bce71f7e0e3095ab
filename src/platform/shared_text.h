// A text made of pieces that are shared, never copied: taken where a lock is held as references
// to texts kept elsewhere, and joined (or written out) once the lock is given up. The pieces are
// immutable, so a text may outlive the keeper of its pieces and cross threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) { Append(std::move(text)); }

  void Append(std::shared_ptr<const std::string> piece) {
    if (!piece || piece->empty()) return;
    size_ += piece->size();
    pieces_.push_back(std::move(piece));
  }
  void Append(std::string piece) {
    if (!piece.empty()) Append(std::make_shared<const std::string>(std::move(piece)));
  }
  void Append(SharedText text) {
    for (auto& piece : text.pieces_) Append(std::move(piece));
  }

  std::size_t size() const { return size_; }
  std::string Join() const {
    std::string text;
    text.reserve(size_);
    for (const auto& piece : pieces_) text += *piece;
    return text;
  }

 private:
  std::vector<std::shared_ptr<const std::string>> pieces_;
  std::size_t size_ = 0;
};

}  // namespace platform
