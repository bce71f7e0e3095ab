// Opening: handlers connected during construction wait for the open pass, which takes the
// controls in stacking order; a container opens after it is embedded; an Open handler's error
// reaches the session while the pass goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/ui.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using Log = std::vector<std::string>;

// Three popups made in the order A, B, C and stacked B, C, A; each Open handler fills its own
// rows and selects one, and B's also selects a row of A, which is not open yet.
class PassView : public ui::Container {
 public:
  explicit PassView(Log& log, bool c_throws = false) : log_(log) {
    using enum ui::Lock;
    SetDesignSize(300, 100);
    Lay(A, {0, 0, 100, 22}, Left | Top, ui::Z{3});
    Lay(B, {0, 30, 100, 22}, Left | Top, ui::Z{1});
    Lay(C, {0, 60, 100, 22}, Left | Top, ui::Z{2});
    Lay(Inner, {150, 0, 100, 100}, Left | Top, ui::Z{2});  // same order as C: made later, so after
    for (ui::PopupMenu* p : {&A, &B, &C}) p->AddRow("made in the constructor");

    for (auto [popup, name] : {std::pair{&A, "A"}, {&B, "B"}, {&C, "C"}}) {
      popup->SelectionChanged = [this, name = std::string(name)] {
        log_.push_back(name + " changed");
      };
      // An init-capture: clang 14 cannot capture a structured binding by name.
      popup->Open = [this, popup = popup, name = std::string(name), c_throws] {
        log_.push_back("open " + name);
        if (name == "C" && c_throws) throw std::runtime_error("C cannot open");
        popup->AddRow("from Open");
        popup->SetListIndex(1);
        if (name == "B") A.SetListIndex(0);
      };
    }
    A.SetListIndex(0);  // no handler is live yet
    InnerLabel.Open = [this] { log_.push_back("open InnerLabel"); };
    Inner.Open = [this] { log_.push_back("open Inner"); };
    Open = [this] { log_.push_back("open view"); };
    RunOpenPass();
  }

  ui::PopupMenu A{this}, B{this}, C{this};
  ui::Container Inner{this};
  ui::Label InnerLabel{&Inner};

 private:
  Log& log_;
};

class OpenPassTest : public UiTest {
 protected:
  void SetUp() override { session_ = Open(); }

  std::shared_ptr<TestSession> session_;
};

TEST_F(OpenPassTest, ControlsOpenInStackingOrderAndHandlersWaitForTheirTurn) {
  ui::Session::Scope scope(session_.get());
  Log log;
  auto view = std::make_shared<PassView>(log);
  EXPECT_EQ(log, (Log{"open B", "B changed", "open C", "C changed", "open InnerLabel", "open Inner",
                      "open A", "A changed"}));
  EXPECT_TRUE(view->A.Live() && view->InnerLabel.Live() && view->Live());
  EXPECT_FALSE(view->Opened());  // the view's own Open waits for its embedding

  log.clear();
  view->EmbedWithin(session_->GetPage(), 0, 0, 300, 100);
  EXPECT_EQ(log, (Log{"open view"}));
  EXPECT_TRUE(view->Opened());
}

TEST_F(OpenPassTest, AnErrorInAnOpenHandlerReachesTheSessionAndThePassGoesOn) {
  Log log;
  std::shared_ptr<PassView> view;
  {
    ui::Session::Scope scope(session_.get());
    auto build = std::make_shared<ui::Button>(&session_->GetPage());
    build->Action = [&] { view = std::make_shared<PassView>(log, true); };
    auto answer = Post(*session_, Ev(*build, "ac"));
    EXPECT_EQ(answer["status"], 410);  // the session ended once the event was done
    build.reset();
  }
  EXPECT_EQ(session_->errors, (Log{"C cannot open"}));
  EXPECT_EQ(log, (Log{"open B", "B changed", "open C", "open InnerLabel", "open Inner", "open A",
                      "A changed"}));
  EXPECT_TRUE(view->C.Live());
  ui::Session::Scope scope(session_.get());
  view.reset();
}

TEST_F(OpenPassTest, AViewWithoutItsOwnPassIsOpenedWhenEmbedded) {
  ui::Session::Scope scope(session_.get());
  Log log;
  auto view = std::make_shared<ui::Container>();
  ui::Button button(view.get());
  button.Open = [&] { log.push_back("open button"); };
  button.Action = [&] { log.push_back("action"); };
  EXPECT_FALSE(button.Live());
  view->Open = [&] { log.push_back("open view"); };
  view->EmbedWithin(session_->GetPage(), 0, 0, 100, 100);
  EXPECT_EQ(log, (Log{"open button", "open view"}));
  EXPECT_TRUE(button.Live());
}

TEST_F(OpenPassTest, AControlMadeInAnOpenContainerIsLiveAtOnceAndGetsNoOpen) {
  ui::Button* late = nullptr;
  Log log;
  {
    ui::Session::Scope scope(session_.get());
    late = new ui::Button(&session_->GetPage());
    late->Open = [&] { log.push_back("open"); };
    late->Action = [&] { log.push_back("action"); };
    late->GotFocus = [&] { log.push_back("focus"); };
  }
  EXPECT_EQ(late->EventCodes(), "gf ac");
  Post(*session_, Ev(*late, "gf"));
  Post(*session_, Ev(*late, "ac"));
  EXPECT_EQ(log, (Log{"focus", "action"}));
  ui::Session::Scope scope(session_.get());
  delete late;
}

}  // namespace
}  // namespace uitest
