// A shown dialog takes the person's input: the server refuses their events and values for
// controls behind the top dialog, while the page's own events (Shown, timer ticks) go on.
#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace uitest {
namespace {

// Both dialogs are made on the page itself, neither inside the other, so which one is on top
// follows from the order of Show. An accepted press lands in pressed_, in order; a refused one
// leaves no trace there.
class ModalTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      behind_ = std::make_unique<ui::Button>(&page);
      field_ = std::make_unique<ui::TextField>(&page);
      timer_ = std::make_unique<ui::Timer>(&page);
      outer_ = std::make_unique<ui::Dialog>(&page);
      outer_button_ = std::make_unique<ui::Button>(outer_.get());
      inner_ = std::make_unique<ui::Dialog>(&page);
      inner_button_ = std::make_unique<ui::Button>(inner_.get());
      for (auto* b : {behind_.get(), outer_button_.get(), inner_button_.get()})
        b->Action = [this, b] { pressed_.push_back(b); };
      timer_->Action = [this] { ++ticks_; };
      timer_->SetMode(ui::Timer::Mode::Multiple);
    });
  }
  void TearDown() override {
    ui::Session::Scope scope(session_.get());
    // Reverse of the order of creation: each button goes before the dialog it was made in, and all
    // within the session's scope.
    inner_button_.reset();
    inner_.reset();
    outer_button_.reset();
    outer_.reset();
    timer_.reset();
    field_.reset();
    behind_.reset();
  }
  void Press(ui::Button& b) { Post(*session_, Ev(b, "ac")); }
  void Show(ui::Dialog& d) {
    ui::Session::Scope scope(session_.get());
    d.Show();
  }
  void Hide(ui::Dialog& d) {
    ui::Session::Scope scope(session_.get());
    d.Hide();
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::Button> behind_, outer_button_, inner_button_;
  std::unique_ptr<ui::TextField> field_;
  std::unique_ptr<ui::Timer> timer_;
  std::unique_ptr<ui::Dialog> outer_, inner_;
  std::vector<ui::Button*> pressed_;
  int ticks_ = 0;
};

TEST_F(ModalTest, EventsBehindAShownDialogAreRefusedUntilItIsDismissed) {
  Show(*outer_);
  Press(*behind_);
  // The event itself is for the top dialog's button and may pass; the field value sent along with
  // it belongs to a control behind the dialog and must still be dropped.
  Post(*session_, Ev(*outer_button_, "md"), {{field_->Id(), "forged"}});
  Press(*outer_button_);
  EXPECT_EQ(pressed_, std::vector<ui::Button*>{outer_button_.get()});
  EXPECT_EQ(field_->Text(), "");
  Hide(*outer_);
  Press(*behind_);
  Post(*session_, Ev(*behind_, "md"), {{field_->Id(), "typed"}});
  EXPECT_EQ(pressed_, (std::vector<ui::Button*>{outer_button_.get(), behind_.get()}));
  EXPECT_EQ(field_->Text(), "typed");
}

// The outer button is pressed three times and counts once: refused under the inner dialog, taken
// while that one is hidden, refused again after it returns.
TEST_F(ModalTest, OnlyTheDialogShownLastTakesInput) {
  Show(*outer_);
  Show(*inner_);
  Press(*outer_button_);
  Press(*inner_button_);
  Hide(*inner_);
  Press(*outer_button_);
  Show(*inner_);  // shown again: on top again
  Press(*outer_button_);
  EXPECT_EQ(pressed_, (std::vector<ui::Button*>{inner_button_.get(), outer_button_.get()}));
}

TEST_F(ModalTest, ThePagesOwnEventsGoOnBehindADialog) {
  Show(*outer_);
  // The timer was made on the page, behind the dialog, yet its tick must run the action.
  Post(*session_, Ev(*timer_, "tick"));
  EXPECT_EQ(ticks_, 1);
}

// The backdrop only dims the page: a dialog's style (an opaque background, light text) goes on
// its sheet, when drawn first and when changed later.
TEST_F(ModalTest, ADialogsStyleDressesItsSheetNotTheBackdrop) {
  struct Dark : ui::NamedStyle {
    Dark() : NamedStyle("Dark") {}
  };
  {
    ui::Session::Scope scope(session_.get());
    inner_->SetStyle(std::make_shared<Dark>());
    const std::string html = inner_->RenderHtml();
    // The class list must end right after lv-dialog, so a Dark on the backdrop would fail here.
    EXPECT_TRUE(html.starts_with("<div id='" + inner_->Id() + "' class='lv lv-dialog' style="))
        << html;
    EXPECT_NE(html.find("<div class='lv-sheet Dark' data-kids>"), std::string::npos) << html;
    // Changed after the page was opened, so this style travels as ops in the answer to the next
    // post.
    outer_->SetStyle(std::make_shared<Dark>());
  }
  const nlohmann::json answer = Post(*session_, Ev(*timer_, "tick"));
  // The cls op is about the dialog's own element, the backdrop, and must stay free of Dark; the
  // sheet lies inside it and comes with the html op.
  const auto looks = OpsFor(answer, outer_->Id(), "cls");
  const auto contents = OpsFor(answer, outer_->Id(), "html");
  ASSERT_EQ(looks.size(), 1u);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(looks[0]["cls"], "lv lv-dialog");
  EXPECT_TRUE(contents[0]["html"].get<std::string>().starts_with("<div class='lv-sheet Dark'"));
}

TEST_F(ModalTest, AClosedDialogNoLongerHoldsThePage) {
  Show(*outer_);
  {
    ui::Session::Scope scope(session_.get());
    // Destroyed while still shown, without a Hide.
    outer_.reset();
  }
  Press(*behind_);
  EXPECT_EQ(pressed_, std::vector<ui::Button*>{behind_.get()});
}

}  // namespace
}  // namespace uitest
