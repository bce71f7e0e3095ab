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

// Thrown when arrays and objects nest deeper than the limit.
struct JsonTooDeep : std::runtime_error {
  JsonTooDeep() : std::runtime_error("the JSON nests too deep") {}
};

namespace detail {

// The library's own tree builder, stopped as soon as a value opens past the depth limit (the
// parser ends at once when a handler answers false).
template <class Json>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  DepthLimitedBuilder(Json& root, std::size_t max_depth) : builder_(root), max_depth_(max_depth) {}

  bool TooDeep() const { return too_deep_; }

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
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
  bool Open() {
    too_deep_ = ++depth_ > max_depth_;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace detail

// The JSON value of `text`, arrays and objects nested at most `max_depth` levels. With
// `first_value_only`, whatever follows the first value is ignored; otherwise it must be blank.
// Throws Json::parse_error for text that is not JSON, JsonTooDeep past the limit.
template <class Json>
Json ParseOutsideJson(std::string_view text, bool first_value_only = false,
                      std::size_t max_depth = kMaxOutsideJsonDepth) {
  Json value;
  detail::DepthLimitedBuilder<Json> builder(value, max_depth);
  const bool read = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/!first_value_only);
  if (builder.TooDeep()) throw JsonTooDeep();
  if (!read) throw std::runtime_error("the JSON could not be read");
  return value;
}

}  // namespace platform
