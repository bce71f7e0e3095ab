// The 22 named styles: their state tables as the style tables give them, and the CSS rules
// generated from them.
#include "admin/styles/named_styles.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

const std::string F = "font-family:\"Lucida Grande\",\"Verdana\",\"Arial\",sans-serif";

// Style name -> the CSS expected for it, from the style tables of the interface.
const std::vector<std::pair<std::string, std::string>> kExpectedCss = {
    {"Title", ".Title{" + F + ";font-size:16px;text-align:center;color:#B4B4B4FF}\n"},
    {"Lables", ".Lables{" + F + ";font-size:10px;color:#B4B4B4FF}\n"},
    {"LablesRight", ".LablesRight{" + F + ";font-size:10px;text-align:right;color:#B4B4B4FF}\n"},
    {"OddSet",
     ".OddSet{background:linear-gradient(to bottom,#FFFFFFFF 0%,#B4B4B4FF 49.62406%,#787878FF "
     "100%)}\n"},
    {"MenuBkgnd", ".MenuBkgnd{background:#282828FF}\n.MenuBkgnd:hover{background:#3C3C3CFF}\n"},
    {"MenuBkgndSel", ".MenuBkgndSel{background:#505050FF}\n"},
    {"Bkgnd", ".Bkgnd{background:#282828FF}\n"},
    {"tbl",
     ".tbl{border-top:1px solid #787878FF;border-left:1px solid #787878FF;border-bottom:1px solid "
     "#787878FF}\n"},
    {"tb", ".tb{border-top:1px solid #787878FF;border-bottom:1px solid #787878FF}\n"},
    {"invi", ".invi{opacity:0}\n"},
    {"MenuTxt", ".MenuTxt{" + F + ";color:#B4B4B4FF}\n"},
    {"IDtxt",
     ".IDtxt{color:#00000000}\n.IDtxt:active{border-top:1px solid #B6B6B6FF;border-left:1px solid "
     "#B6B6B6FF;border-bottom:1px solid #B6B6B6FF;border-right:1px solid #B6B6B6FF}\n"},
    {"Font", ".Font{" + F + "}\n"},
    {"MenuTxtB", ".MenuTxtB{" + F +
                     ";font-weight:bold;font-style:normal;text-decoration:none;color:#B4B4B4FF}\n"},
    {"BkgndBright", ".BkgndBright{background:#3C3C3CFF}\n"},
    {"LablesCenter", ".LablesCenter{" + F + ";font-size:10px;text-align:center;color:#B4B4B4FF}\n"},
    {"TabLables", ".TabLables{" + F + ";font-size:10px;color:#3C3C3CFF}\n"},
    {"TabLablesSelected",
     ".TabLablesSelected{" + F +
         ";font-size:10px;color:#FFFFFFFF;text-shadow:0px 3px 8px "
         "#0000007F;background:linear-gradient(to bottom,#7D97B0FF 0%,#667F99FF 100%)}\n"},
    {"MenuTxtRight", ".MenuTxtRight{" + F + ";text-align:right;color:#B4B4B4FF}\n"},
    {"lnk", ".lnk{" + F +
                ";font-weight:bold;font-style:normal;text-decoration:none;color:#B4B4B4FF}\n"
                ".lnk:visited{font-weight:bold;font-style:normal;text-decoration:none;color:#"
                "B4B4B4FF}\n"},
    {"NoBorders",
     ".NoBorders{border-top:0px solid #B6B6B6FF;border-left:0px solid #B6B6B6FF;border-bottom:0px "
     "solid #B6B6B6FF;border-right:0px solid #B6B6B6FF}\n"},
    {"BtnsFlds", ".BtnsFlds{color:#4C4C4CFF}\n"},
};

TEST(NamedStyles, TheListHoldsTheDefaultThenThe22StylesInRegistrationOrder) {
  const auto& list = styles::StyleList();
  ASSERT_EQ(list.size(), kExpectedCss.size() + 1);
  EXPECT_EQ(&list, &styles::StyleList());
  for (size_t i = 0; i < kExpectedCss.size(); ++i)
    EXPECT_EQ(list[i + 1]->Name(), kExpectedCss[i].first);
  EXPECT_EQ(list.back()->Name(), "BtnsFlds");
}

TEST(NamedStyles, EachStyleGeneratesItsRulesExactly) {
  const auto& list = styles::StyleList();
  for (size_t i = 0; i < kExpectedCss.size(); ++i) {
    SCOPED_TRACE(kExpectedCss[i].first);
    EXPECT_EQ(ui::StyleSheet(*list[i + 1]), kExpectedCss[i].second);
  }
  EXPECT_EQ(ui::StyleSheet(*list[0]), "");
}

TEST(NamedStyles, StateTablesAreBuiltOnceAndEmptyStatesAreEmptyTables) {
  styles::OddSet odd;
  const auto& hover = odd.HoverValues();
  EXPECT_TRUE(hover.empty());
  EXPECT_EQ(&hover, &odd.HoverValues());
  EXPECT_NE(&hover, &odd.NormalValues());
  styles::tbl t;
  EXPECT_EQ(t.NormalValues().size(), 3u);
  EXPECT_EQ(&t.NormalValues(), &t.NormalValues());
  EXPECT_EQ(t.NormalValues().size(), 3u);
  std::map<std::string, size_t> normal_sizes = {
      {"Title", 4}, {"LablesRight", 4}, {"Lables", 3}, {"TabLables", 3}, {"TabLablesSelected", 5},
      {"IDtxt", 1}, {"NoBorders", 4}};
  for (const auto& s : styles::StyleList()) {
    if (normal_sizes.count(s->Name())) {
      EXPECT_EQ(s->NormalValues().size(), normal_sizes[s->Name()]) << s->Name();
    }
  }
}

TEST(NamedStyles, LinkDecorationsDifferInCaseOnlyAndMeanTheSame) {
  styles::lnk l;
  EXPECT_EQ(l.NormalValues()[1].second, "True false False false false");
  EXPECT_EQ(l.VisitedValues()[0].second, "True false false false false");
  EXPECT_EQ(ui::CssDeclarations("text-decoration", "True false False false false"),
            ui::CssDeclarations("text-decoration", "True false false false false"));
  EXPECT_EQ(ui::CssDeclarations("text-decoration", "false false false true true"),
            "font-weight:normal;font-style:normal;text-decoration:line-through");
}

TEST(NamedStyles, SharedInstancesAreOnePerDaemon) {
  std::shared_ptr<const styles::MenuTxtB> a, b;
  std::thread t1([&] { a = styles::MenuTxtB::Shared(); });
  std::thread t2([&] { b = styles::MenuTxtB::Shared(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(styles::MenuBkgnd::Shared(), styles::MenuBkgnd::Shared());
  EXPECT_EQ(styles::MenuBkgndSel::Shared()->Name(), "MenuBkgndSel");
  EXPECT_NE(styles::MenuBkgnd::Shared(), styles::StyleList()[5]);
}

}  // namespace
