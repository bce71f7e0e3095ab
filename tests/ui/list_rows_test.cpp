// A list box sends the rows that changed, not its table: a click on a long list moves two rows
// (the old and the new selection), a cell change one; changes of its shape send the table.
#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace uitest {
namespace {

class ListRowsTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      list_ = std::make_unique<ui::ListBox>(&page);
      list_->SetColumnCount(3);
      list_->SetAlternateRows(true);
      for (int i = 0; i < 1000; ++i)
        list_->AddRow({"2026-12-14 12:00:" + std::to_string(i), "Camera " + std::to_string(i),
                       "recording-" + std::to_string(i) + ".mp4"});
      // Each click also rewrites a cell of its row, so the clicked row changes in two ways: by the
      // selection and by its text.
      list_->CellClick = [this](int row, int) { list_->SetCell(row, 1, "seen"); };
    });
  }
  void TearDown() override {
    ui::Session::Scope scope(session_.get());
    list_.reset();
  }
  nlohmann::json Click(int row) {
    return Post(*session_, {{"id", list_->Id()}, {"type", "cell"}, {"row", row}, {"col", 0}});
  }
  // The row ops of an answer: index -> HTML.
  std::map<int, std::string> Rows(const nlohmann::json& answer) {
    // Keyed by row index: if an answer held a row twice, the later HTML would stand.
    std::map<int, std::string> rows;
    for (const auto& op : OpsFor(answer, list_->Id(), "rows"))
      for (const auto& r : op["rows"]) rows[r[0].get<int>()] = r[1].get<std::string>();
    return rows;
  }
  // Changes the list outside an event; the ops wait for the next post, here an sh event sent to
  // w0, and come back in its answer.
  template <class F>
  nlohmann::json Change(F f) {
    {
      ui::Session::Scope scope(session_.get());
      f(*list_);
    }
    return Post(*session_, {{"id", "w0"}, {"type", "sh"}});
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::ListBox> list_;
};

TEST_F(ListRowsTest, AClickSendsTheRowsItChangedOnly) {
  nlohmann::json first = Click(500);
  EXPECT_TRUE(OpsFor(first, list_->Id(), "html").empty());
  auto rows = Rows(first);
  ASSERT_EQ(rows.size(), 1u);
  // Row 500 is even and has no lv-alt, so the closing quote follows lv-selected at once; row 501
  // below is odd and has both classes.
  EXPECT_NE(rows[500].find("class='lv-selected'"), std::string::npos);
  EXPECT_NE(rows[500].find(">seen<"), std::string::npos);

  nlohmann::json second = Click(501);
  rows = Rows(second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[500].find("lv-selected"), std::string::npos);  // the old selection, cleared
  EXPECT_NE(rows[501].find("class='lv-selected lv-alt'"), std::string::npos);
  // The whole table could not fit: the first column alone holds at least 18 characters in each of
  // 1000 rows.
  EXPECT_LT(second.dump().size(), 2048u);
}

TEST_F(ListRowsTest, RowsAddedAfterRenderAreSentAsNewRows) {
  auto rows = Rows(Change([](ui::ListBox& l) {
    l.AddRow({"a"});
    l.AddRow({"b"});
  }));
  // The list opened with rows 0 to 999, so the two new ones are 1000 and 1001.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1000].find("data-row='1000'"), std::string::npos);
  EXPECT_NE(rows[1001].find(">b<"), std::string::npos);
}

TEST_F(ListRowsTest, ChangesOfTheTablesShapeSendTheTable) {
  struct Case {
    const char* name;
    std::function<void(ui::ListBox&)> change;
  };
  // In the first case the changed row moves from index 7 to 6 when row 0 goes, so a row op for 7
  // would land on the wrong row; only the table can carry both changes.
  const Case cases[] = {
      {"a cell changed, then a row removed",
       [](ui::ListBox& l) {
         l.SetCell(7, 0, "x");
         l.RemoveRow(0);
       }},
      {"a row removed", [](ui::ListBox& l) { l.RemoveRow(3); }},
      {"a heading", [](ui::ListBox& l) { l.SetHeading(0, "When"); }},
      {"the rows deleted", [](ui::ListBox& l) { l.DeleteAllRows(); }},
  };  // in this order, on one list
  for (const auto& c : cases) {
    nlohmann::json answer = Change(c.change);
    // Exactly one table and no row ops beside it, since the table already holds the current state
    // of the rows.
    EXPECT_EQ(OpsFor(answer, list_->Id(), "html").size(), 1u) << c.name;
    EXPECT_TRUE(Rows(answer).empty()) << c.name;
  }
}

TEST_F(ListRowsTest, ACellPictureSendsItsRow) {
  auto rows = Rows(Change([](ui::ListBox& l) { l.SetCellPicture(9, 2, "/ui/pictures/f1.png"); }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[9].find("src='/ui/pictures/f1.png'"), std::string::npos);
}

}  // namespace
}  // namespace uitest
