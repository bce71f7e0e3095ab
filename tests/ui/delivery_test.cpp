// Numbered posts: a post sent again because its answer was lost gets the stored answer and runs
// nothing twice; a post out of order is refused.
#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace uitest {
namespace {

// Sends events with sequence numbers to a page with one button and checks which of them run its
// handler. SetUp wires the button to write a growing count into the label, so a run shows both in
// presses_ and in the text of the answer. Numbered posts the same press under a chosen number, and
// the tests that use it begin at 1 on a fresh session.
class DeliveryTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      button_ = std::make_unique<ui::Button>(&page);
      label_ = std::make_unique<ui::Label>(&page);
      button_->Action = [this] { label_->SetText("pressed " + std::to_string(++presses_)); };
    });
  }
  void TearDown() override {
    // The controls go inside the session's scope and while session_ still holds the page they were
    // created on.
    ui::Session::Scope scope(session_.get());
    label_.reset();
    button_.reset();
  }
  ui::HttpResponse Numbered(std::uint64_t seq) {
    return PostRaw(*session_, {{"token", session_->PageToken()},
                               {"seq", seq},
                               {"ev", Ev(*button_, "ac")},
                               {"values", nlohmann::json::object()}});
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::Button> button_;
  std::unique_ptr<ui::Label> label_;
  int presses_ = 0;
};

TEST_F(DeliveryTest, ARepeatedPostGetsTheStoredAnswerAndRunsOnce) {
  ui::HttpResponse first = Numbered(1);
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("pressed 1"), std::string::npos);
  ui::HttpResponse again = Numbered(1);
  EXPECT_EQ(again.status, 200);
  // A second run would have answered "pressed 2", so equal bodies show that the stored answer came
  // back.
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(presses_, 1);
  EXPECT_NE(Numbered(2).body.find("pressed 2"), std::string::npos);
  EXPECT_EQ(presses_, 2);
}

TEST_F(DeliveryTest, APostOutOfOrderIsRefusedAndRunsNothing) {
  ASSERT_EQ(Numbered(1).status, 200);
  // After 1 the session expects 2, so both a gap of one and a huge jump get 409.
  for (std::uint64_t seq : {3u, 0x7fffffffu}) EXPECT_EQ(Numbered(seq).status, 409) << seq;
  EXPECT_EQ(presses_, 1);
  EXPECT_EQ(Numbered(2).status, 200);  // the order goes on where it was
  EXPECT_EQ(presses_, 2);
}

TEST_F(DeliveryTest, AnOlderPostThanTheLastIsRefused) {
  ASSERT_EQ(Numbered(1).status, 200);
  ASSERT_EQ(Numbered(2).status, 200);
  // Number 1 did run once, but 2 has followed it, so it is refused instead of answered again.
  EXPECT_EQ(Numbered(1).status, 409);
  EXPECT_EQ(presses_, 2);
}

TEST_F(DeliveryTest, UnnumberedPostsRunEachTime) {
  Post(*session_, Ev(*button_, "ac"));
  Post(*session_, Ev(*button_, "ac"));
  EXPECT_EQ(presses_, 2);
}

TEST_F(DeliveryTest, ARepeatAfterTheSessionEndedIsGone) {
  ASSERT_EQ(Numbered(1).status, 200);
  button_->Action = [this] { session_->Quit(); };
  // Quit runs inside post 2, so that post already reports the end with 410, and its repeat gets
  // the same status.
  EXPECT_EQ(Numbered(2).status, 410);
  EXPECT_EQ(Numbered(2).status, 410);
}

}  // namespace
}  // namespace uitest
