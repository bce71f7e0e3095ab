/*
 * Holds the look of the administration interface as one flat table of style name, state, key and
 * value, from which the style classes draw their contents. When a style is asked for one of its
 * four state tables, TableStyle::Fill copies the matching entries, so changing a look means
 * editing the table and not a class. The shared instances and the application's style list are
 * built at first use and then live until the program ends.
 */
#include "admin/styles/named_styles.h"

#include <cstring>

namespace styles {

namespace {

// One setting of one style in one state. The style is tied to its class by name alone, so the text
// must equal the name the class passes to its constructor. An entry with another spelling is never
// picked up.
struct Entry {
  const char* style;
  int state;  // 0 normal, 1 hover, 2 pressed, 3 visited
  const char* key;
  const char* value;
};

constexpr const char* kFont = "Lucida Grande,Verdana,Arial,sans-serif";
constexpr const char* kLight = "B4B4B4FF";
// The border texts are shared by several styles, so a change here alters each style that uses the
// constant.
constexpr const char* kLine = "1px solid 787878FF";
constexpr const char* kNoLine = "0px solid B6B6B6FF";
constexpr const char* kFrame = "1px solid B6B6B6FF";

// Every entry of every style, keys in the order each style sets them.
const Entry kEntries[] = {
    {"OddSet", 0, "misc-background", "gradient vertical 0 FFFFFFFF 0.4962406 B4B4B4FF 1 787878FF"},
    {"MenuBkgnd", 0, "misc-background", "solid 282828FF"},
    {"MenuBkgnd", 1, "misc-background", "solid 3C3C3CFF"},
    {"MenuBkgndSel", 0, "misc-background", "solid 505050FF"},
    {"Bkgnd", 0, "misc-background", "solid 282828FF"},
    {"BkgndBright", 0, "misc-background", "solid 3C3C3CFF"},
    {"tbl", 0, "border-top", kLine},
    {"tbl", 0, "border-left", kLine},
    {"tbl", 0, "border-bottom", kLine},
    {"tb", 0, "border-top", kLine},
    {"tb", 0, "border-bottom", kLine},
    {"invi", 0, "misc-opacity", "0"},
    {"NoBorders", 0, "border-top", kNoLine},
    {"NoBorders", 0, "border-left", kNoLine},
    {"NoBorders", 0, "border-bottom", kNoLine},
    {"NoBorders", 0, "border-right", kNoLine},
    {"Title", 0, "text-font", kFont},
    {"Title", 0, "text-size", "16px"},
    {"Title", 0, "text-align", "center"},
    {"Title", 0, "text-color", kLight},
    {"Lables", 0, "text-font", kFont},
    {"Lables", 0, "text-size", "10px"},
    {"Lables", 0, "text-color", kLight},
    {"LablesRight", 0, "text-font", kFont},
    {"LablesRight", 0, "text-size", "10px"},
    {"LablesRight", 0, "text-align", "right"},
    {"LablesRight", 0, "text-color", kLight},
    {"LablesCenter", 0, "text-font", kFont},
    {"LablesCenter", 0, "text-size", "10px"},
    {"LablesCenter", 0, "text-align", "center"},
    {"LablesCenter", 0, "text-color", kLight},
    {"TabLables", 0, "text-font", kFont},
    {"TabLables", 0, "text-size", "10px"},
    {"TabLables", 0, "text-color", "3C3C3CFF"},
    {"TabLablesSelected", 0, "text-font", kFont},
    {"TabLablesSelected", 0, "text-size", "10px"},
    // White on the gradient's lighter top: 3:1 at the least (near white on its old top: 2.4:1).
    {"TabLablesSelected", 0, "text-color", "FFFFFFFF"},
    {"TabLablesSelected", 0, "shadow-text", "3px 0px 8px 0000007F"},
    {"TabLablesSelected", 0, "misc-background", "gradient vertical 0 7D97B0FF 1 667F99FF"},
    {"IDtxt", 0, "text-color", "00000000"},
    {"IDtxt", 2, "border-top", kFrame},
    {"IDtxt", 2, "border-left", kFrame},
    {"IDtxt", 2, "border-bottom", kFrame},
    {"IDtxt", 2, "border-right", kFrame},
    {"MenuTxt", 0, "text-font", kFont},
    {"MenuTxt", 0, "text-color", kLight},
    {"MenuTxtB", 0, "text-font", kFont},
    {"MenuTxtB", 0, "text-decoration", "True false false false false"},
    {"MenuTxtB", 0, "text-color", kLight},
    {"MenuTxtRight", 0, "text-font", kFont},
    {"MenuTxtRight", 0, "text-align", "right"},
    {"MenuTxtRight", 0, "text-color", kLight},
    {"Font", 0, "text-font", kFont},
    {"lnk", 0, "text-font", kFont},
    {"lnk", 0, "text-decoration", "True false False false false"},
    {"lnk", 0, "text-color", kLight},
    {"lnk", 3, "text-decoration", "True false false false false"},
    {"lnk", 3, "text-color", kLight},
    {"BtnsFlds", 0, "text-color", "4C4C4CFF"},
};

}  // namespace

// Scans the whole table and appends what matches both the state and the full name, in table order.
// For "lnk", state 0 gives three entries, state 3 gives two, and states 1 and 2 give none. A style
// without entries for a state simply adds nothing, and no error is raised.
void TableStyle::Fill(ui::StyleTable& table, int state) const {
  for (const auto& e : kEntries)
    if (e.state == state && Name() == e.style) table.emplace_back(e.key, e.value);
}

// The local static is created by the first call, which C++ guarantees to happen once even when
// threads race for it. The static keeps its own reference, so the instance outlives the controls
// that use it.
std::shared_ptr<const MenuBkgnd> MenuBkgnd::Shared() {
  static const auto instance = std::make_shared<const MenuBkgnd>();
  return instance;
}

// Calls return the same object, unlike New(), which StyleOf also offers for this class and which
// makes a separate one.
std::shared_ptr<const MenuTxtB> MenuTxtB::Shared() {
  static const auto instance = std::make_shared<const MenuTxtB>();
  return instance;
}

// Built like the other two shared styles, on the first call.
std::shared_ptr<const MenuBkgndSel> MenuBkgndSel::Shared() {
  static const auto instance = std::make_shared<const MenuBkgndSel>();
  return instance;
}

// The list makes its own instances, also of the three shared styles, so its MenuBkgnd is a
// different object from MenuBkgnd::Shared(). Compare styles by name and not by pointer.
const std::vector<std::shared_ptr<const ui::NamedStyle>>& StyleList() {
  // A new style needs its class, its table entries and a line here. Its position counts, since the
  // list is kept in registration order.
  static const std::vector<std::shared_ptr<const ui::NamedStyle>> list = {
      std::make_shared<const ui::NamedStyle>("lv-default"),
      std::make_shared<const Title>(),
      std::make_shared<const Lables>(),
      std::make_shared<const LablesRight>(),
      std::make_shared<const OddSet>(),
      std::make_shared<const MenuBkgnd>(),
      std::make_shared<const MenuBkgndSel>(),
      std::make_shared<const Bkgnd>(),
      std::make_shared<const tbl>(),
      std::make_shared<const tb>(),
      std::make_shared<const invi>(),
      std::make_shared<const MenuTxt>(),
      std::make_shared<const IDtxt>(),
      std::make_shared<const Font>(),
      std::make_shared<const MenuTxtB>(),
      std::make_shared<const BkgndBright>(),
      std::make_shared<const LablesCenter>(),
      std::make_shared<const TabLables>(),
      std::make_shared<const TabLablesSelected>(),
      std::make_shared<const MenuTxtRight>(),
      std::make_shared<const lnk>(),
      std::make_shared<const NoBorders>(),
      std::make_shared<const BtnsFlds>(),
  };
  // The reference stays valid until the program ends, and the list is const, so callers can keep
  // it without copying.
  return list;
}

}  // namespace styles
