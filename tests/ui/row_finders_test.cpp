// Row finders of popup menus and list boxes: by row tag or text, exactly or ignoring case, the
// first or the last match; a select that finds nothing keeps the selection.
#include <gtest/gtest.h>

#include "ui/ui.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// The same rows in both controls: text, tag.
const std::pair<const char*, const char*> kRows[] = {
    {"Alpha", "a"}, {"beta", "B"}, {"Beta", "b"}, {"Gamma", "Z-1"}};

struct FindCase {
  bool by_tag;
  const char* wanted;
  ui::RowMatch match;
  int row;
};
const FindCase kFinds[] = {
    {true, "b", {}, 2},
    {true, "b", ui::kIgnoringCase, 1},
    {true, "b", {.ignoring_case = true, .last = true}, 2},
    {true, "z-1", {}, -1},
    {true, "z-1", ui::kIgnoringCase, 3},
    {true, "", ui::kIgnoringCase, -1},
    {false, "BETA", {}, -1},
    {false, "BETA", ui::kIgnoringCase, 1},
    {false, "beta", {.last = true}, 1},
    {false, "Delta", ui::kIgnoringCase, -1},
};

class RowFinderTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      popup_ = std::make_unique<ui::PopupMenu>(&page);
      list_ = std::make_unique<ui::ListBox>(&page);
      for (auto [text, tag] : kRows) {
        popup_->AddRow(text, tag);
        list_->AddRow({"cell", text});
        list_->SetRowTag(list_->RowCount() - 1, tag);
      }
    });
  }
  void TearDown() override {
    ui::Session::Scope scope(session_.get());
    popup_.reset();
    list_.reset();
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::PopupMenu> popup_;
  std::unique_ptr<ui::ListBox> list_;
};

TEST_F(RowFinderTest, FindersCompareAsAskedAndAnswerMinusOneForNoMatch) {
  for (const FindCase& c : kFinds) {
    SCOPED_TRACE(std::string(c.by_tag ? "tag " : "text ") + c.wanted);
    if (c.by_tag) {
      EXPECT_EQ(popup_->FindRowTag(c.wanted, c.match), c.row);
      EXPECT_EQ(list_->FindRowTag(c.wanted, c.match), c.row);
    } else {
      EXPECT_EQ(popup_->FindRowText(c.wanted, c.match), c.row);
      EXPECT_EQ(list_->FindRowText(c.wanted, c.match, 1), c.row);
    }
  }
  EXPECT_EQ(list_->FindRowText("cell", {}), 0);  // column 0 unless told
}

TEST_F(RowFinderTest, SelectingWithoutAMatchKeepsTheSelectionAndRaisesNothing) {
  int popup_changes = 0, list_changes = 0;
  popup_->SelectionChanged = [&] { ++popup_changes; };
  list_->SelectionChanged = [&] { ++list_changes; };
  popup_->SetListIndex(3);
  list_->SetListIndex(3);

  EXPECT_FALSE(popup_->SelectRowTag("missing", ui::kIgnoringCase));
  EXPECT_FALSE(list_->SelectRowText("missing", {}, 1));
  EXPECT_EQ(popup_->ListIndex(), 3);
  EXPECT_EQ(list_->ListIndex(), 3);

  EXPECT_TRUE(popup_->SelectRowText("ALPHA", ui::kIgnoringCase));
  EXPECT_TRUE(list_->SelectRowTag("B"));
  EXPECT_EQ(popup_->ListIndex(), 0);
  EXPECT_EQ(list_->ListIndex(), 1);
  EXPECT_EQ(popup_changes, 2);
  EXPECT_EQ(list_changes, 2);

  // The other rule, "no match selects no row", is SetListIndex of the finder's -1.
  popup_->SetListIndex(popup_->FindRowTag("missing"));
  EXPECT_EQ(popup_->ListIndex(), -1);
}

}  // namespace
}  // namespace uitest
