// Values set from code run their change handlers at once and only on a real change; values from
// the browser are never sent back; values the server changes are.
#include <gtest/gtest.h>

#include "ui_fixture.h"

namespace uitest {
namespace {

// Drives five widgets from both sides, by setters in code and by posted browser events, then
// checks the handler calls and the operations in the posted answer. Controls keeps plain pointers
// for short access while owned_ holds the same widgets, so the two must be filled together. SetUp
// opens the session and builds the widgets inside the page callback, and TearDown destroys them
// under a session scope. Tests that use Post look up a widget's operations in the answer by its
// Id.
struct Controls {
  ui::Slider* slider;
  ui::CheckBox* check;
  ui::PopupMenu* popup;
  ui::TextField* field;
  ui::Label* readout;
};

class ValueTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      c_.slider = new ui::Slider(&page);
      c_.check = new ui::CheckBox(&page);
      c_.popup = new ui::PopupMenu(&page);
      c_.field = new ui::TextField(&page);
      c_.readout = new ui::Label(&page);
      owned_.emplace_back(c_.slider);
      owned_.emplace_back(c_.check);
      owned_.emplace_back(c_.popup);
      owned_.emplace_back(c_.field);
      owned_.emplace_back(c_.readout);
      // The tests rely on this limit: 400 and 999 are clamped to 250, while 42, 100 and 200 pass
      // unchanged.
      c_.slider->SetMaximum(250);
      // Rows a, b and c get the indexes 0, 1 and 2. None is selected yet, so ListIndex() starts at
      // -1.
      for (auto* row : {"a", "b", "c"}) c_.popup->AddRow(row);
    });
  }
  // The widgets go here because their destruction needs the session in scope; left to the member
  // destructors, owned_ would be emptied later without a Scope.
  void TearDown() override {
    host_.Sweep();
    ui::Session::Scope scope(session_.get());
    owned_.clear();
  }

  std::shared_ptr<TestSession> session_;
  Controls c_{};
  std::vector<std::unique_ptr<ui::Widget>> owned_;
};

TEST_F(ValueTest, CodeChangesRunTheHandlerBeforeReturningAndEqualValuesRunNothing) {
  struct Case {
    const char* name;
    std::function<void(int)> set;  // sets value variant 0 or 1
    std::function<std::string()> get;
    std::function<void(std::function<void()>)> connect;
  };
  std::vector<Case> cases = {
      {"slider", [&](int v) { c_.slider->SetValue(v ? 200 : 0); },
       [&] { return std::to_string(c_.slider->Value()); },
       [&](auto f) { c_.slider->ValueChanged = f; }},
      {"checkbox", [&](int v) { c_.check->SetValue(v); },
       [&] { return std::to_string(c_.check->Value()); },
       [&](auto f) { c_.check->ValueChanged = f; }},
      {"popup", [&](int v) { c_.popup->SetListIndex(v ? 2 : -1); },
       [&] { return std::to_string(c_.popup->ListIndex()); },
       [&](auto f) { c_.popup->SelectionChanged = f; }},
      {"field", [&](int v) { c_.field->SetText(v ? "x" : ""); }, [&] { return c_.field->Text(); },
       [&](auto f) { c_.field->TextChanged = f; }},
  };
  // Variant 1 differs from each control's starting state, so the first set is a change, the repeat
  // is none and the return to variant 0 is the second: the sizes run 1, 1, 2.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    c.connect([&] { seen.push_back(c.get()); });
    c.set(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.get());  // the handler saw the new value
    c.set(1);
    EXPECT_EQ(seen.size(), 1u);  // equal: nothing
    for (auto& w : owned_) w->SetEnabled(false);
    c.set(0);
    EXPECT_EQ(seen.size(), 2u);  // disabled controls still raise it
    for (auto& w : owned_) w->SetEnabled(true);
  }
}

// Each step forces the value to a new bound and raises one event: 400 becomes 250, the maximum 1
// pulls it to 1, and the minimum 5 lifts both the maximum and the value to 5.
TEST_F(ValueTest, SliderClampsAndALoweredMaximumLowersTheValueWithItsEvent) {
  std::vector<int> seen;
  c_.slider->ValueChanged = [&] { seen.push_back(c_.slider->Value()); };
  c_.slider->SetValue(400);
  EXPECT_EQ(c_.slider->Value(), 250);
  c_.slider->SetMaximum(1);
  EXPECT_EQ(c_.slider->Value(), 1);
  c_.slider->SetMinimum(5);  // raises the maximum with it
  EXPECT_EQ(c_.slider->Maximum(), 5);
  EXPECT_EQ(seen, (std::vector<int>{250, 1, 5}));
}

TEST_F(ValueTest, PopupIndexOutsideTheRowsSelectsNothingAndRemovingTheSelectedRowClearsIt) {
  int changes = 0;
  c_.popup->SelectionChanged = [&] { ++changes; };
  // Index 7 falls back to -1, which is already the current index, so it counts as no change.
  c_.popup->SetListIndex(7);
  EXPECT_EQ(c_.popup->ListIndex(), -1);
  EXPECT_EQ(changes, 0);
  c_.popup->SetListIndex(1);
  EXPECT_EQ(c_.popup->Text(), "b");
  // This is the second change: selecting "b" was the first, and losing its row puts the index back
  // to -1.
  c_.popup->RemoveRow(1);
  EXPECT_EQ(c_.popup->ListIndex(), -1);
  EXPECT_EQ(changes, 2);
  // The rows are now a and c, so index 1 means "c". Its index drops to 0 when "a" goes, but its
  // text stays.
  c_.popup->SetListIndex(1);
  c_.popup->RemoveRow(0);  // the selection moves with its row
  EXPECT_EQ(c_.popup->ListIndex(), 0);
  EXPECT_EQ(c_.popup->Text(), "c");
}

// The log shows depth-first order: the slider's and the popup's handlers both finish before "check
// out", because SetValue returns only after the handlers it set off.
TEST_F(ValueTest, NestedHandlersRunInsideTheAssignmentThatCausedThem) {
  std::vector<std::string> log;
  c_.check->ValueChanged = [&] {
    log.push_back("check in");
    c_.slider->SetValue(c_.check->Value() ? 250 : 0);
    log.push_back("check out");
  };
  c_.slider->ValueChanged = [&] {
    log.push_back("slider " + std::to_string(c_.slider->Value()));
    c_.popup->SetListIndex(c_.slider->Value() > 0 ? 0 : -1);
  };
  c_.popup->SelectionChanged = [&] { log.push_back("popup " + c_.popup->Text()); };
  c_.check->SetValue(true);
  EXPECT_EQ(log, (std::vector<std::string>{"check in", "slider 250", "popup a", "check out"}));
}

TEST_F(ValueTest, BrowserValuesAreNotEchoedButServerChangesAre) {
  c_.slider->ValueChanged = [&] {
    c_.readout->SetText(std::to_string(c_.slider->Value()));
    // The value 42 must not trip this, so the check box changes only in the second post, where its
    // operation is then expected.
    if (c_.slider->Value() == 100) c_.check->SetValue(true);
  };
  auto answer = Post(*session_, Ev(*c_.slider, "ch"), {{c_.slider->Id(), "42"}});
  EXPECT_EQ(c_.slider->Value(), 42);
  EXPECT_TRUE(OpsFor(answer, c_.slider->Id(), "val").empty());
  ASSERT_EQ(OpsFor(answer, c_.readout->Id(), "html").size(), 1u);
  EXPECT_EQ(OpsFor(answer, c_.readout->Id(), "html")[0]["html"], "42");

  answer = Post(*session_, Ev(*c_.slider, "ch"), {{c_.slider->Id(), "100"}});
  auto check_ops = OpsFor(answer, c_.check->Id(), "val");
  ASSERT_EQ(check_ops.size(), 1u);
  EXPECT_EQ(check_ops[0]["val"], "1");

  // An out-of-range value from the browser is clamped and the clamped value sent back.
  answer = Post(*session_, Ev(*c_.slider, "ch"), {{c_.slider->Id(), "999"}});
  auto slider_ops = OpsFor(answer, c_.slider->Id(), "val");
  ASSERT_EQ(slider_ops.size(), 1u);
  EXPECT_EQ(slider_ops[0]["val"], "250");
}

TEST_F(ValueTest, ValuesCarriedWithAnEventArriveBeforeItsHandlerRuns) {
  auto button = std::make_unique<ui::Button>(&session_->GetPage());
  std::string read;
  // Reads both values inside the handler; had the posted ones been applied afterwards, the popup
  // part would still be -1.
  button->Action = [&] { read = c_.field->Text() + "/" + std::to_string(c_.popup->ListIndex()); };
  Post(*session_, Ev(*button, "ac"), {{c_.field->Id(), "typed"}, {c_.popup->Id(), "2"}});
  EXPECT_EQ(read, "typed/2");
  // The button is not in owned_, so TearDown would not destroy it; it needs its own scope here.
  ui::Session::Scope scope(session_.get());
  button.reset();
}

TEST_F(ValueTest, HiddenFieldsNeverSendTheirValueUntilShown) {
  c_.field->SetFieldType(ui::TextField::Type::Password);
  c_.field->SetVisible(false);
  c_.field->SetText("secret");
  auto button = std::make_unique<ui::Button>(&session_->GetPage());
  bool show = false;
  // Captures show by reference, so the same button first leaves the field hidden and, once show is
  // true, reveals it.
  button->Action = [&] { c_.field->SetVisible(show); };
  auto answer = Post(*session_, Ev(*button, "ac"));
  EXPECT_TRUE(OpsFor(answer, c_.field->Id(), "val").empty());
  // Searches the whole answer, so the text may not leak through any other kind of operation
  // either.
  EXPECT_EQ(answer.dump().find("secret"), std::string::npos);
  show = true;
  answer = Post(*session_, Ev(*button, "ac"));
  ASSERT_EQ(OpsFor(answer, c_.field->Id(), "val").size(), 1u);
  ui::Session::Scope scope(session_.get());
  button.reset();
}

}  // namespace
}  // namespace uitest
