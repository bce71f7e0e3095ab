// A named style: a CSS class whose look is given as four state tables (normal, hover, pressed,
// visited) of property keys and value texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ui {

using StyleTable = std::vector<std::pair<std::string, std::string>>;

class NamedStyle {
 public:
  explicit NamedStyle(std::string name) : name_(std::move(name)) {}
  virtual ~NamedStyle() = default;
  NamedStyle(const NamedStyle&) = delete;
  NamedStyle& operator=(const NamedStyle&) = delete;

  const std::string& Name() const { return name_; }

  // Each table is built at its first request and the same table is returned ever after.
  const StyleTable& NormalValues() const { return Get(0); }
  const StyleTable& HoverValues() const { return Get(1); }
  const StyleTable& PressedValues() const { return Get(2); }
  const StyleTable& VisitedValues() const { return Get(3); }

 protected:
  virtual void SetNormal(StyleTable&) const {}
  virtual void SetHover(StyleTable&) const {}
  virtual void SetPressed(StyleTable&) const {}
  virtual void SetVisited(StyleTable&) const {}

 private:
  const StyleTable& Get(int state) const;

  std::string name_;
  mutable std::once_flag once_[4];
  mutable StyleTable tables_[4];
};

// One CSS declaration ("font-size:16px") for a property key and its value text; "" for a key
// that is not a declaration of a state rule (misc-opacity outside the normal state).
std::string CssDeclarations(const std::string& key, const std::string& value);

// The CSS rules of a style: ".Name{...}", ".Name:hover{...}", ".Name:active{...}",
// ".Name:visited{...}", one per state with entries, each on a line of its own.
std::string StyleSheet(const NamedStyle& style);

}  // namespace ui
