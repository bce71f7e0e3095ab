/*
 * Turns the property tables of a style into CSS text and builds each table at its first use.
 * StyleSheet takes the four tables in turn, passes each entry to CssDeclarations and joins the
 * results into one rule per state. CssDeclarations picks the translation by key, and the helpers
 * above it cut a value at its separator and rebuild it in CSS order. An empty string means that an
 * entry yields nothing, and StyleSheet leaves such entries out.
 */
#include "ui/named_style.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ui {

// The table is filled as a local and then moved into place, so a Set method that throws leaves the
// flag unset and the next caller tries again. Threads that ask meanwhile wait for the builder. A
// Set method must not request its own state's table: call_once would wait for itself.
const StyleTable& NamedStyle::Get(int state) const {
  std::call_once(once_[state], [&] {
    StyleTable table;
    switch (state) {
      case 0:
        SetNormal(table);
        break;
      case 1:
        SetHover(table);
        break;
      case 2:
        SetPressed(table);
        break;
      default:
        SetVisited(table);
        break;
    }
    tables_[state] = std::move(table);
  });
  return tables_[state];
}

namespace {

// Empty parts are dropped, so doubled separators count as one and an empty text gives no parts.
// Callers check the count before they index.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// RRGGBBAA keeps its digits: CSS reads the same eight-digit form.
std::string Colour(const std::string& rrggbbaa) {
  return "#" + rrggbbaa;
}

// A fraction written as text, shifted by two decimal places without rounding: "0.4962406" ->
// "49.62406%".
std::string Percent(const std::string& fraction) {
  auto dot = fraction.find('.');
  std::string whole = dot == std::string::npos ? fraction : fraction.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : fraction.substr(dot + 1);
  while (frac.size() < 2) frac += '0';
  std::string digits = whole + frac.substr(0, 2);
  std::string rest = frac.substr(2);
  // Leading zeros go but the last digit stays: "1" gives "100%", while "0" gives "000" and then
  // "0%". For all zeros the search returns npos, and the minimum keeps that last digit.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  while (!rest.empty() && rest.back() == '0') rest.pop_back();
  return digits + (rest.empty() ? "" : "." + rest) + "%";
}

std::string FontFamily(const std::string& list) {
  static const char* generic[] = {"sans-serif", "serif", "monospace", "fantasy", "cursive"};
  std::string out;
  for (const auto& name : Split(list, ',')) {
    if (!out.empty()) out += ',';
    bool is_generic = std::find(std::begin(generic), std::end(generic), name) != std::end(generic);
    out += is_generic ? name : "\"" + name + "\"";
  }
  return out;
}

// The flags stand in a fixed order: bold, italic, underline, line-through, overline. Missing ones
// count as off, and of the last three the first that is on wins.
std::string Decoration(const std::string& flags) {
  auto f = Split(flags, ' ');
  auto on = [&](size_t i) { return i < f.size() && Lower(f[i]) == "true"; };
  std::string line = on(2) ? "underline" : on(3) ? "line-through" : on(4) ? "overline" : "none";
  return std::string("font-weight:") + (on(0) ? "bold" : "normal") +
         ";font-style:" + (on(1) ? "italic" : "normal") + ";text-decoration:" + line;
}

std::string Background(const std::string& value) {
  auto parts = Split(value, ' ');
  if (parts.size() == 2 && parts[0] == "solid") return "background:" + Colour(parts[1]);
  if (parts.size() >= 2 && parts[0] == "gradient" && parts[1] == "vertical") {
    std::string out = "background:linear-gradient(to bottom";
    // Stops come as a fraction and its colour: "0.5 FF0000FF" adds ",#FF0000FF 50%".
    for (size_t i = 2; i + 1 < parts.size(); i += 2)
      out += "," + Colour(parts[i + 1]) + " " + Percent(parts[i]);
    return out + ")";
  }
  return "";
}

}  // namespace

std::string CssDeclarations(const std::string& key, const std::string& value) {
  if (key == "text-font") return "font-family:" + FontFamily(value);
  if (key == "text-size") return "font-size:" + value;
  if (key == "text-align") return "text-align:" + value;
  if (key == "text-decoration") return Decoration(value);
  if (key == "text-color") return "color:" + Colour(value);
  if (key == "shadow-text") {
    auto p = Split(value, ' ');
    if (p.size() != 4) return "";
    // The value has the vertical offset first, CSS the horizontal one.
    return "text-shadow:" + p[1] + " " + p[0] + " " + p[2] + " " + Colour(p[3]);
  }
  if (key == "misc-background") return Background(value);
  if (key == "misc-opacity") return "opacity:" + value;
  if (key.rfind("border-", 0) == 0) {
    auto p = Split(value, ' ');
    if (p.size() != 3) return "";
    return key + ":" + p[0] + " " + p[1] + " " + Colour(p[2]);
  }
  return "";
}

std::string StyleSheet(const NamedStyle& style) {
  struct State {
    const StyleTable& table;
    const char* pseudo;
  };
  const State states[] = {{style.NormalValues(), ""},
                          {style.HoverValues(), ":hover"},
                          {style.PressedValues(), ":active"},
                          {style.VisitedValues(), ":visited"}};
  std::string css;
  bool normal = true;
  for (const auto& s : states) {
    std::string decls;
    for (const auto& [key, value] : s.table) {
      if (key == "misc-opacity" && !normal) continue;  // applies from the normal table only
      std::string d = CssDeclarations(key, value);
      if (d.empty()) continue;
      if (!decls.empty()) decls += ';';
      decls += d;
    }
    if (!decls.empty()) css += "." + style.Name() + s.pseudo + "{" + decls + "}\n";
    normal = false;
  }
  return css;
}

}  // namespace ui
