// Reading JSON that comes from outside the daemon (peers, services, browsers), where a short
// text of nested brackets would otherwise become a tree many times its size.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace platform {

// Deeper than any answer the daemon reads, far below what costs memory or stack.
inline constexpr std::size_t kMaxOutsideJsonDepth = 64;
// Values of every kind (scalars, arrays, objects), each counted once. A bridge's answer spends 10
// to 20 bytes on a value (a member's name, its value, the punctuation), so the largest the HTTP
// client takes (256 kB) holds at most some 26,000; only made-up text such as a flat array of
// digits comes near this many. As a tree this many cost about 10 MB (an object of 100,000 short
// members measured 9.6 MB), where an unbounded text costs some 19 bytes of memory per byte.
inline constexpr std::size_t kMaxOutsideJsonValues = 100'000;

// Thrown when arrays and objects nest deeper than the limit.
struct JsonTooDeep : std::runtime_error {
  JsonTooDeep() : std::runtime_error("the JSON nests too deep") {}
};

// Thrown when the text holds more values than the limit.
struct JsonTooLarge : std::runtime_error {
  JsonTooLarge() : std::runtime_error("the JSON holds too many values") {}
};

namespace detail {

// The library's own tree builder, stopped as soon as a value opens past the depth limit or the
// values pass their limit (the parser ends at once when a handler answers false).
template <class Json>
class LimitedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  LimitedBuilder(Json& root, std::size_t max_depth, std::size_t max_values)
      : builder_(root), max_depth_(max_depth), max_values_(max_values) {}

  bool TooDeep() const { return too_deep_; }
  bool TooLarge() const { return too_large_; }

  bool null() { return Count() && builder_.null(); }
  bool boolean(bool value) { return Count() && builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return Count() && builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) {
    return Count() && builder_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    return Count() && builder_.number_float(value, text);
  }
  bool string(string_t& value) { return Count() && builder_.string(value); }
  bool binary(binary_t& value) { return Count() && builder_.binary(value); }
  bool start_object(std::size_t size) { return Open() && builder_.start_object(size); }
  bool key(string_t& value) { return builder_.key(value); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return Open() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool Count() {
    too_large_ = ++values_ > max_values_;
    return !too_large_;
  }
  bool Open() {
    too_deep_ = ++depth_ > max_depth_;
    return !too_deep_ && Count();
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t max_depth_;
  std::size_t max_values_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  bool too_deep_ = false;
  bool too_large_ = false;
};

}  // namespace detail

// The JSON value of `text`, arrays and objects nested at most `max_depth` levels, at most
// `max_values` values in all. With `first_value_only`, whatever follows the first value is
// ignored; otherwise it must be blank. Throws Json::parse_error for text that is not JSON,
// JsonTooDeep or JsonTooLarge past a limit.
template <class Json>
Json ParseOutsideJson(std::string_view text, bool first_value_only = false,
                      std::size_t max_depth = kMaxOutsideJsonDepth,
                      std::size_t max_values = kMaxOutsideJsonValues) {
  Json value;
  detail::LimitedBuilder<Json> builder(value, max_depth, max_values);
  const bool read = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/!first_value_only);
  if (builder.TooDeep()) throw JsonTooDeep();
  if (builder.TooLarge()) throw JsonTooLarge();
  if (!read) throw std::runtime_error("the JSON could not be read");
  return value;
}

}  // namespace platform
