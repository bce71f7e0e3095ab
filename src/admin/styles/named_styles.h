// The 22 named styles of the administration interface, one class each, named as the style.
// A control gets a new instance of its style, `styles::BtnsFlds::New()`, unless the style is one of
// the three shared ones: `styles::MenuTxtB::Shared()` (MenuBkgnd, MenuTxtB and MenuBkgndSel only).
#pragma once

#include <memory>
#include <vector>

#include "ui/named_style.h"

namespace styles {

// A style whose four state tables come from the style table of the administration interface.
class TableStyle : public ui::NamedStyle {
 protected:
  explicit TableStyle(const char* name) : ui::NamedStyle(name) {}
  void SetNormal(ui::StyleTable& t) const override { Fill(t, 0); }
  void SetHover(ui::StyleTable& t) const override { Fill(t, 1); }
  void SetPressed(ui::StyleTable& t) const override { Fill(t, 2); }
  void SetVisited(ui::StyleTable& t) const override { Fill(t, 3); }

 private:
  void Fill(ui::StyleTable& table, int state) const;
};

// A table style with the named constructor New(), a new instance per call.
template <class Self>
class StyleOf : public TableStyle {
 public:
  static std::shared_ptr<const Self> New() { return std::make_shared<const Self>(); }

 protected:
  using TableStyle::TableStyle;
};

#define LV_NAMED_STYLE(N)       \
  class N : public StyleOf<N> { \
   public:                      \
    N() : StyleOf(#N) {}        \
  };
LV_NAMED_STYLE(Title)
LV_NAMED_STYLE(Lables)
LV_NAMED_STYLE(LablesRight)
LV_NAMED_STYLE(OddSet)
LV_NAMED_STYLE(Bkgnd)
LV_NAMED_STYLE(tbl)
LV_NAMED_STYLE(tb)
LV_NAMED_STYLE(invi)
LV_NAMED_STYLE(MenuTxt)
LV_NAMED_STYLE(IDtxt)
LV_NAMED_STYLE(Font)
LV_NAMED_STYLE(BkgndBright)
LV_NAMED_STYLE(LablesCenter)
LV_NAMED_STYLE(TabLables)
LV_NAMED_STYLE(TabLablesSelected)
LV_NAMED_STYLE(MenuTxtRight)
LV_NAMED_STYLE(lnk)
LV_NAMED_STYLE(NoBorders)
LV_NAMED_STYLE(BtnsFlds)
#undef LV_NAMED_STYLE

// The three styles with one instance shared by the whole daemon.
class MenuBkgnd : public StyleOf<MenuBkgnd> {
 public:
  MenuBkgnd() : StyleOf("MenuBkgnd") {}
  static std::shared_ptr<const MenuBkgnd> Shared();
};
class MenuTxtB : public StyleOf<MenuTxtB> {
 public:
  MenuTxtB() : StyleOf("MenuTxtB") {}
  static std::shared_ptr<const MenuTxtB> Shared();
};
class MenuBkgndSel : public StyleOf<MenuBkgndSel> {
 public:
  MenuBkgndSel() : StyleOf("MenuBkgndSel") {}
  static std::shared_ptr<const MenuBkgndSel> Shared();
};

// The application's style list: the toolkit's default style, then the 22 styles in their
// registration order; built once.
const std::vector<std::shared_ptr<const ui::NamedStyle>>& StyleList();

}  // namespace styles
