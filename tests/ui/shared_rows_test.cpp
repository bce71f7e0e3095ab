// Popups holding the same rows send them once: the others name the popup to copy them from and
// carry only their own selection, until their rows differ.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "ui_fixture.h"

namespace uitest {
namespace {

class SharedRowsTest : public UiTest {
 protected:
  // Rows are compared as they stand when the page is rendered: source_ and same_ hold the same
  // three, other_ has a fourth and so cannot share, although it asks to. Index 2 selects
  // "Morning", which gives same_ a selection of its own to send.
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      for (auto* popup : {&source_, &same_, &other_}) {
        *popup = std::make_unique<ui::PopupMenu>(&page);
        for (const char* row : {"No lights", "Evening", "Morning"}) (*popup)->AddRow(row, row);
      }
      other_->AddRow("Party");
      same_->SetListIndex(2);
      same_->ShareRowsOf(source_.get());
      other_->ShareRowsOf(source_.get());
      same_->SelectionChanged = [] {};
    });
    page_ = session_->RenderPage();
  }
  void TearDown() override {
    // The popups belong to the fixture, not to the page, so they are destroyed here, under the
    // session's scope and while session_ still exists.
    ui::Session::Scope scope(session_.get());
    source_.reset();
    same_.reset();
    other_.reset();
  }
  // The element of `popup` in the page as rendered.
  std::string Element(const ui::PopupMenu& popup) {
    // The lazy match stops at the first closing tag, so one popup's rows are not mistaken for
    // another's. "." does not match a line break, so the element must be rendered on one line. An
    // element not found gives an empty string.
    const std::regex element("<select id='" + popup.Id() + "'[^>]*>.*?</select>");
    std::smatch match;
    return std::regex_search(page_, match, element) ? match.str() : "";
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::PopupMenu> source_, same_, other_;
  std::string page_;
};

TEST_F(SharedRowsTest, EqualRowsAreNamedNotSent) {
  EXPECT_NE(Element(*source_).find("<option>Evening</option>"), std::string::npos);
  const std::string same = Element(*same_);
  EXPECT_NE(same.find("data-rows-of='" + source_->Id() + "'"), std::string::npos) << same;
  EXPECT_NE(same.find("data-sel='2'"), std::string::npos) << same;
  EXPECT_EQ(same.find("<option"), std::string::npos) << same;
  const std::string other = Element(*other_);
  EXPECT_EQ(other.find("data-rows-of"), std::string::npos) << other;
  EXPECT_NE(other.find("<option>Party</option>"), std::string::npos) << other;
}

TEST_F(SharedRowsTest, RowsThatComeToDifferAreSentWithTheAttributesThatSaySo) {
  {
    ui::Session::Scope scope(session_.get());
    same_->AddRow("Party");
  }
  // The row was added outside any event; this one only fetches the pending changes. They must hold
  // both parts: data-rows-of set to null, and the full rows as html.
  const nlohmann::json answer = Post(*session_, Ev(*same_, "md"));
  const auto looks = OpsFor(answer, same_->Id(), "attrs");
  ASSERT_EQ(looks.size(), 1u) << answer.dump();
  EXPECT_TRUE(looks[0]["attrs"]["data-rows-of"].is_null());
  const auto content = OpsFor(answer, same_->Id(), "html");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_NE(content[0]["html"].get<std::string>().find("<option>Party</option>"),
            std::string::npos);
}

}  // namespace
}  // namespace uitest
