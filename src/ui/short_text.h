// A short piece of markup made on the stack of literals, numbers and bounded names, appended in
// one piece: a list of rows renders thousands of them, and each small append costs more than its
// characters.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ui {

// Holds up to N characters; each number takes at most 11. The caller bounds what it writes; more
// is a logic error, never written past the end.
template <std::size_t N>
class ShortText {
 public:
  template <std::size_t L>
  ShortText& operator<<(const char (&literal)[L]) {
    return operator<<(std::string_view(literal, L - 1));
  }
  ShortText& operator<<(std::string_view text) {
    Room(text.size());
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
    return *this;
  }
  ShortText& operator<<(int v) {
    Room(11);
    end_ = std::to_chars(end_, end_ + 11, v).ptr;
    return *this;
  }
  void AppendTo(std::string& out) const { out.append(text_, end_ - text_); }

 private:
  void Room(std::size_t n) const {
    if (n > static_cast<std::size_t>(text_ + N - end_))
      throw std::logic_error("short text overrun");
  }

  char text_[N];
  char* end_ = text_;
};

}  // namespace ui
