// Connecting handlers: methods of the view or callables, taking the event's leading arguments,
// checked when compiled.
#include <gtest/gtest.h>

#include "ui/ui.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using Log = std::vector<std::string>;

// The handler's type comes first, the event's argument types after it. A handler may take none of
// them or a leading part, each converted implicitly (int to long), but not more than the event
// has, nor a type that an int does not convert to.
static_assert(ui::HandlerOf<void (*)(), int, int>);
static_assert(ui::HandlerOf<void (*)(int), int, int>);
static_assert(ui::HandlerOf<void (*)(long, double), int, int>);
static_assert(!ui::HandlerOf<void (*)(int, int, int), int, int>);
static_assert(!ui::HandlerOf<void (*)(std::string), int, int>);
static_assert(ui::HandlerOf<void (*)(const std::string&), const std::string&, std::int64_t>);

class ListView : public ui::Container {
 public:
  ListView() {
    List.SetColumnCount(2);
    List.AddRow({"a", "b"});
    List.AddRow({"c", "d"});
    List.CellClick.Connect(this, &ListView::List_CellClick);
    List.SelectionChanged.Connect(this, &ListView::List_SelectionChanged);
    List.MouseDown.Connect(this, &ListView::List_MouseDown);
    Files.FileAdded.Connect(this, &ListView::Files_FileAdded);
    // Comes after the connections above: a handler connected during construction is not live until
    // this pass.
    RunOpenPass();
  }
  // Both controls are initialised here, so they exist before the constructor body connects their
  // events.
  ui::ListBox List{this};
  ui::FileUploader Files{this};
  Log log;

 private:
  void List_CellClick(int row) { log.push_back("cell row " + std::to_string(row)); }
  void List_SelectionChanged() { log.push_back("selected " + std::to_string(List.ListIndex())); }
  void List_MouseDown(ui::MouseArgs at) { log.push_back("down " + std::to_string(at.x)); }
  void Files_FileAdded(const std::string& name) { log.push_back("file " + name); }
};

class EventTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open();
    ui::Session::Scope scope(session_.get());
    view_ = std::make_shared<ListView>();
    view_->EmbedWithin(session_->GetPage(), 0, 0, 300, 200);
  }
  void TearDown() override {
    // The view's controls are destroyed inside a scope of their session, just as they were made.
    ui::Session::Scope scope(session_.get());
    view_.reset();
  }

  std::shared_ptr<TestSession> session_;
  std::shared_ptr<ListView> view_;
};

TEST_F(EventTest, MethodsGetTheLeadingArgumentsOfTheirEvent) {
  Post(*session_, {{"id", view_->List.Id()}, {"type", "md"}, {"x", 7}});
  // One cell event raises SelectionChanged before CellClick, hence "selected 1" ahead of "cell row
  // 1"; the column is dropped because List_CellClick takes only the row.
  Post(*session_, {{"id", view_->List.Id()}, {"type", "cell"}, {"row", 1}, {"col", 1}});
  Post(*session_, {{"id", view_->Files.Id()},
                   {"type", "file"},
                   {"fkey", "f1"},
                   {"text", "a.xml"},
                   {"size", 3}});
  EXPECT_EQ(view_->log, (Log{"down 7", "selected 1", "cell row 1", "file a.xml"}));
}

TEST_F(EventTest, TheAssignmentFormTakesFewerArgumentsTooAndNullptrDisconnects) {
  Log log;
  view_->List.CellClick = [&](int row, int column) {
    log.push_back(std::to_string(row) + "," + std::to_string(column));
  };
  // Takes nothing, although MouseDown passes a MouseArgs, as List_MouseDown shows.
  view_->List.MouseDown = [&] { log.push_back("down"); };
  Post(*session_, Ev(view_->List, "md"));
  Post(*session_, {{"id", view_->List.Id()}, {"type", "cell"}, {"row", 0}, {"col", 1}});
  view_->List.MouseDown = nullptr;
  EXPECT_FALSE(view_->List.MouseDown);
  // With no handler left this press must add nothing, so the log keeps a single "down".
  Post(*session_, Ev(view_->List, "md"));
  EXPECT_EQ(log, (Log{"down", "0,1"}));
}

}  // namespace
}  // namespace uitest
