// Event routing: bubbling, press and release pairing, containers closed by their own handlers,
// drag and drop, and what the browser may not do (S9).
#include <gtest/gtest.h>

#include "ui/control_array.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// A view as a view author writes one.
class Row : public ui::Container {
 public:
  // Name gets no mouse handler, so its presses fall to the row, while Arrow handles a press itself
  // but has no handler for the release. The tests read from log which of them was reached.
  Row() {
    SetDesignSize(300, 40);
    Name.SetBounds(10, 10, 200, 20);
    Arrow.SetBounds(260, 10, 20, 20);
    Remove.SetBounds(220, 10, 30, 20);
    MouseDown = [this](ui::MouseArgs) { log.push_back("row down"); };
    MouseUp = [this](ui::MouseArgs) { log.push_back("row up"); };
    Arrow.MouseDown = [this](ui::MouseArgs) { log.push_back("arrow down"); };
    Remove.Action = [this] { Remove_Action(); };
    CloseEvent = [this] { log.push_back("close"); };
  }
  // The controls take the row as their parent while it is being constructed. As members they are
  // destroyed before the Container base, so the parent part outlives them.
  ui::Label Name{this};
  ui::ImageView Arrow{this};
  ui::Button Remove{this};
  std::vector<std::string> log;

 private:
  // Goes on using the row after Close, which works because the row is kept alive until the running
  // handler returns, even if the page held the last reference.
  void Remove_Action() {
    Close();
    Name.SetText("after close");  // kept, never sent
    log.push_back("handler end");
  }
};

class DispatchTest : public UiTest {
 protected:
  // Leaves each test with an embedded row and no embedding changes still waiting, so later answers
  // show what the test itself caused.
  void SetUp() override {
    session_ = Open();
    ui::Session::Scope scope(session_.get());
    row_ = std::make_shared<Row>();
    // The page keeps a reference of its own from here on: a test may drop row_ and the row lives
    // until it is closed.
    row_->EmbedWithin(session_->GetPage(), 0, 0, 300, 40);
    Post(*session_, {{"id", "w0"}, {"type", "sh"}});  // delivers the embedding
  }

  // Declared before row_, so on destruction the fixture releases the row first and the session
  // after it.
  std::shared_ptr<TestSession> session_;
  std::shared_ptr<Row> row_;
};

TEST_F(DispatchTest, EventsBubbleToTheFirstControlWithAHandler) {
  Post(*session_, Ev(row_->Name, "md"));
  Post(*session_, Ev(row_->Name, "mu"));
  Post(*session_, Ev(row_->Arrow, "md"));
  // Both events on Name end at the row. The press on Arrow logs no "row down" as well, because
  // bubbling stops at the first control with a handler.
  EXPECT_EQ(row_->log, (std::vector<std::string>{"row down", "row up", "arrow down"}));
}

TEST_F(DispatchTest, AReleaseReachesOnlyTheControlThatGotThePress) {
  Post(*session_, Ev(row_->Arrow, "md"));
  // From Name this release would bubble to the row, which has a MouseUp handler, but the press
  // went to Arrow, so the row hears nothing.
  Post(*session_, Ev(row_->Name, "mu"));  // released elsewhere: nothing
  Post(*session_, Ev(row_->Name, "mu"));  // a release without a press: nothing
  EXPECT_EQ(row_->log, (std::vector<std::string>{"arrow down"}));
}

TEST_F(DispatchTest, MouseEventsReachADisabledFieldButItsOtherEventsDoNot) {
  ui::Session::Scope scope(session_.get());
  ui::TextField field(&session_->GetPage());
  int downs = 0, keys = 0;
  field.MouseDown = [&](ui::MouseArgs) { ++downs; };
  field.KeyPressed = [&](int) { ++keys; };
  field.SetEnabled(false);
  field.SetText("kept");
  Post(*session_, Ev(field, "md"));
  // The post carries a key event and typed text for the field. While it is disabled neither
  // counts: the handler stays silent and the text remains "kept".
  Post(*session_, {{"id", field.Id()}, {"type", "key"}, {"key", 13}}, {{field.Id(), "typed"}});
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(field.Text(), "kept");
}

TEST_F(DispatchTest, AContainerClosedByItsOwnHandlerLivesUntilTheHandlerEnds) {
  std::weak_ptr<Row> weak = row_;
  // The raw pointer is good only until the post returns, as the row is destroyed during it. The
  // ids are therefore copied now for the checks that follow.
  auto* row = row_.get();
  auto name_id = row->Name.Id();
  auto row_id = row->Id();
  row_.reset();  // only the page holds it now
  auto answer = Post(*session_, Ev(row->Remove, "ac"));
  // Remove_Action touched Name and log after Close, so the row lived through the handler. Expiry
  // here shows that nothing kept it any longer than the post.
  EXPECT_TRUE(weak.expired());
  bool removed = false;
  // An operation carries different keys depending on its kind, so value() supplies an empty
  // default where "rm" or "id" is absent.
  for (const auto& op : answer["ops"]) {
    if (op.value("rm", "") == row_id) removed = true;
    EXPECT_NE(op.value("id", ""), name_id);  // later changes are not sent
  }
  EXPECT_TRUE(removed);
  // A late event for a control of the closed view finds nothing.
  answer = Post(*session_, {{"id", name_id}, {"type", "md"}});
  EXPECT_EQ(answer["status"], 200);
}

TEST_F(DispatchTest, CloseRunsCloseEventsOfEmbeddedContainersFirstAndOnce) {
  ui::Session::Scope scope(session_.get());
  auto inner = std::make_shared<Row>();
  // Embedding inner in the row makes it part of the row's closing: inner's CloseEvent runs before
  // the row's own.
  inner->EmbedWithin(*row_, 0, 0, 100, 20);
  std::vector<std::string> order;
  inner->CloseEvent = [&] { order.push_back("inner"); };
  row_->CloseEvent = [&] {
    order.push_back("outer");
    row_->Close();  // re-entry does nothing
  };
  row_->Close();
  // A call after closing has finished adds nothing either, so order holds two entries although
  // Close was called three times on the row.
  row_->Close();
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_TRUE(inner->Closed());
}

TEST_F(DispatchTest, DropHandlersGetTheSourceControlOfTheSameSessionOnly) {
  ui::Session::Scope scope(session_.get());
  ui::Label source(&session_->GetPage()), plain(&session_->GetPage());
  source.SetDragSource(true);
  source.SetText("L-20260101");
  std::vector<std::string> got;
  row_->SetAcceptsDrops(true);
  // The handler runs even when the source is not acceptable, but then gets a null pointer. The
  // cast of null gives null, which is logged as "none".
  row_->DropObject = [&](ui::Widget* w) {
    auto* label = dynamic_cast<ui::Label*>(w);
    got.push_back(label ? label->Text() : "none");
  };
  auto other = Open();
  Post(*session_, {{"id", row_->Id()}, {"type", "dr"}, {"src", source.Id()}});
  Post(*session_, {{"id", row_->Id()}, {"type", "dr"}, {"src", plain.Id()}});  // not a source
  Post(*session_, {{"id", row_->Id()}, {"type", "dr"}, {"src", "w999999"}});   // unknown
  EXPECT_EQ(got, (std::vector<std::string>{"L-20260101", "none", "none"}));
}

TEST_F(DispatchTest, ControlsAddedOneAfterAnotherToAContainerGoAsOnePiece) {
  ui::Session::Scope scope(session_.get());
  // Empties the pending changes, so the operations counted below come from the four labels alone.
  session_->TakeChanges();
  ui::Page& page = session_->GetPage();
  ui::Label a1(&page), a2(&page);
  ui::Label b1(row_.get());
  ui::Label a3(&page);
  const nlohmann::json ops = session_->TakeChanges()["ops"];
  // a1 and a2 follow each other in the page and share one operation. b1 goes to the row and ends
  // that run, so a3 needs a new operation although its parent is the page again: three in all, not
  // two or four.
  ASSERT_EQ(ops.size(), 3u) << ops;
  const auto html = [&](int i) { return ops[i]["html"].get<std::string>(); };
  EXPECT_EQ(ops[0]["add"], page.Id());
  // Position 0 means the piece starts with this control's element, with nothing in front of it.
  EXPECT_EQ(html(0).find("<div id='" + a1.Id() + "'"), 0u);
  EXPECT_NE(html(0).find("</div><div id='" + a2.Id() + "'"), std::string::npos);
  EXPECT_EQ(ops[1]["add"], row_->Id());
  EXPECT_EQ(html(1).find("<div id='" + b1.Id() + "'"), 0u);
  EXPECT_EQ(ops[2]["add"], page.Id());
  EXPECT_EQ(html(2).find("<div id='" + a3.Id() + "'"), 0u);
  // The second page operation carries a3 alone and does not send the earlier labels again.
  EXPECT_EQ(html(2).find(a1.Id() + "'"), std::string::npos);
}

TEST_F(DispatchTest, EventsForUnknownHiddenOrDisabledControlsAreIgnored) {
  int actions = 0;
  row_->Remove.Action = [&] { ++actions; };
  row_->Remove.SetEnabled(false);
  Post(*session_, Ev(row_->Remove, "ac"));
  row_->Remove.SetEnabled(true);
  row_->SetVisible(false);  // hidden through its container
  Post(*session_, Ev(row_->Remove, "ac"));
  Post(*session_, {{"id", "x<1>"}, {"type", "ac"}});
  // Three posts have been ignored by now: one for a disabled button, one for a button in a hidden
  // row and one for an id that matches no control.
  EXPECT_EQ(actions, 0);
  row_->SetVisible(true);
  // The same event works once the row is visible again, so the zero above came from the control's
  // state and not from a badly formed post.
  Post(*session_, Ev(row_->Remove, "ac"));
  EXPECT_EQ(actions, 1);
}

TEST_F(DispatchTest, RequestsNeedTheCookieThePageTokenAndAMatchingOrigin) {
  int actions = 0;
  row_->Remove.Action = [&] { ++actions; };
  nlohmann::json ev = Ev(row_->Remove, "ac");
  EXPECT_EQ(PostRaw(*session_, {{"token", "forged"}, {"ev", ev}}).status, 403);
  EXPECT_EQ(
      PostRaw(*session_, {{"token", session_->PageToken()}, {"ev", ev}}, "http://evil.example")
          .status,
      403);
  // Built by hand to leave out the cookie while the token in the header is right. No session is
  // found without the cookie, so the answer is 410 and not the 403 of a wrong token or origin.
  ui::HttpRequest no_cookie;
  no_cookie.method = "POST";
  no_cookie.path = "/ui/event";
  no_cookie.headers.emplace(ui::kTokenHeader, session_->PageToken());
  no_cookie.body = nlohmann::json({{"ev", ev}}).dump();
  ui::HttpResponse r;
  host_.Handle(no_cookie, r);
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(actions, 0);
  // The same token and event with a matching origin pass, and the count of 1 shows that none of
  // the refused posts had run the action.
  EXPECT_EQ(
      PostRaw(*session_, {{"token", session_->PageToken()}, {"ev", ev}}, "http://10.77.0.1:8080")
          .status,
      200);
  EXPECT_EQ(actions, 1);
}

// A post nested deeper than any event is refused before a tree is built from it, and the page
// goes on.
TEST_F(DispatchTest, APostNestedPastAnyEventIsRefused) {
  int actions = 0;
  row_->Remove.Action = [&] { ++actions; };
  nlohmann::json deep = nlohmann::json::array();
  // Each round wraps the value in one more array, so 100 rounds around the first empty array give
  // 101 levels. Moving avoids copying the growing tree each time.
  for (int i = 0; i < 100; ++i) deep = nlohmann::json::array({std::move(deep)});
  const nlohmann::json ev = Ev(row_->Remove, "ac");
  // Token and event are valid here, so the padding alone causes the refusal. The same post without
  // it succeeds below.
  EXPECT_EQ(
      PostRaw(*session_, {{"token", session_->PageToken()}, {"ev", ev}, {"pad", deep}}).status,
      403);
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(PostRaw(*session_, {{"token", session_->PageToken()}, {"ev", ev}}).status, 200);
  EXPECT_EQ(actions, 1);
}

TEST_F(DispatchTest, AnErrorInAHandlerEndsThatSessionOnly) {
  auto other = Open();
  row_->Remove.Action = [] { throw std::runtime_error("boom"); };
  auto answer = Post(*session_, Ev(row_->Remove, "ac"));
  // The exception does not leave Post: the browser gets 410, the same status as for a session that
  // has ended.
  EXPECT_EQ(answer["status"], 410);
  EXPECT_TRUE(session_->Ended());
  EXPECT_EQ(session_->ending, 1);
  // Ending through an error still closes the row, so its CloseEvent gets to run.
  EXPECT_NE(std::find(row_->log.begin(), row_->log.end(), "close"), row_->log.end());
  EXPECT_FALSE(other->Ended());
  // Two sessions were open, and only the failed one is gone from the host.
  EXPECT_EQ(host_.SessionCount(), 1u);
  EXPECT_EQ(Post(*other, {{"id", "w1"}, {"type", "sh"}})["status"], 200);
}

TEST_F(DispatchTest, MessageBoxesAndCommandsKeepTheirOrder) {
  row_->Remove.Action = [this] {
    session_->MsgBox("first\nline two");
    session_->MsgBox("second");
    row_->Name.SetFocus();
    session_->GoToURL("javascript:alert(1)");  // refused
    session_->GoToURL("/?admin=OK");
  };
  auto answer = Post(*session_, Ev(row_->Remove, "ac"));
  // Five calls leave four commands, since the refused URL queues nothing. In this notation each
  // inner pair of braces becomes an object with one key, and the outer braces an array of them.
  nlohmann::json expected = {{{"msg", "first\nline two"}},
                             {{"msg", "second"}},
                             {{"focus", row_->Name.Id()}},
                             {{"url", "/?admin=OK"}}};
  EXPECT_EQ(answer["cmds"], expected);
}

TEST_F(DispatchTest, BrowserTimerTicksOnlyWhileOnAndASingleTimerStopsAfterOneTick) {
  ui::Session::Scope scope(session_.get());
  ui::Timer timer(&session_->GetPage());
  int ticks = 0;
  timer.Action = [&] { ++ticks; };
  // A new timer is off, so this tick is ignored. The next one counts and switches Single back to
  // Off, which is why the third is ignored too and ticks ends at 1.
  Post(*session_, Ev(timer, "tick"));
  timer.SetMode(ui::Timer::Mode::Single);
  Post(*session_, Ev(timer, "tick"));
  Post(*session_, Ev(timer, "tick"));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer.GetMode(), ui::Timer::Mode::Off);
}

TEST_F(DispatchTest, ListBoxCellClickSelectsTheRowAndBoundsAreChecked) {
  ui::Session::Scope scope(session_.get());
  ui::ListBox list(&session_->GetPage());
  list.SetColumnCount(2);
  list.AddRow({"a", "1"});
  list.AddRow({"b", "2"});
  std::vector<std::string> log;
  list.SelectionChanged = [&] { log.push_back("sel " + std::to_string(list.ListIndex())); };
  list.CellClick = [&](int r, int c) {
    log.push_back(std::to_string(r) + "," + std::to_string(c));
  };
  // The selection changes before the click is reported, so CellClick already sees the new
  // ListIndex: "sel 1" comes before "1,1".
  Post(*session_, {{"id", list.Id()}, {"type", "cell"}, {"row", 1}, {"col", 1}});
  // With two rows the valid indexes are 0 and 1, so row 5 neither selects nor clicks.
  Post(*session_, {{"id", list.Id()}, {"type", "cell"}, {"row", 5}, {"col", 0}});
  // Clearing the list from code drops the selection of row 1 and reports it as index -1.
  list.DeleteAllRows();
  EXPECT_EQ(log, (std::vector<std::string>{"sel 1", "1,1", "sel -1"}));
}

// The arrow keys choose a row as a click does, yet click no cell: a view that toggles a flag on a
// click in its first column (the schedules' "Active") must not toggle it on each arrow.
TEST_F(DispatchTest, AListRowChosenFromTheKeyboardIsSelectedWithoutACellClick) {
  ui::Session::Scope scope(session_.get());
  ui::ListBox list(&session_->GetPage());
  list.AddRow({"a"});
  list.AddRow({"b"});
  std::vector<std::string> log;
  list.SelectionChanged = [&] { log.push_back("sel " + std::to_string(list.ListIndex())); };
  list.CellClick = [&](int r, int c) {
    log.push_back(std::to_string(r) + "," + std::to_string(c));
  };
  // 1 selects, the second 1 changes nothing, 0 selects again, and 2 and -1 lie outside the two
  // rows. That leaves "sel 1" and "sel 0", with index 0 still selected at the end.
  for (int row : {1, 1, 0, 2, -1})
    Post(*session_, {{"id", list.Id()}, {"type", "sel"}, {"row", row}});
  EXPECT_EQ(log, (std::vector<std::string>{"sel 1", "sel 0"}));
  EXPECT_EQ(list.ListIndex(), 0);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

TEST_F(DispatchTest, SegmentsSelectedFromCodeRaiseNoActionButAUserChoiceDoes) {
  ui::Session::Scope scope(session_.get());
  ui::SegmentedControl tabs(&session_->GetPage());
  for (auto* c : {"Status", "Default", "Input 1"}) tabs.AddSegment(c);
  std::vector<int> actions;
  tabs.Action = [&](int i) { actions.push_back(i); };
  // Selecting from code is silent, so a handler that sets the segments itself does not call itself
  // again.
  tabs.SetSelected(1, true);
  EXPECT_TRUE(actions.empty());
  Post(*session_, {{"id", tabs.Id()}, {"type", "seg"}, {"row", 2}});
  Post(*session_, {{"id", tabs.Id()}, {"type", "seg"}, {"row", 9}});  // no such segment
  EXPECT_EQ(actions, std::vector<int>{2});
  // The user's choice of segment 2 also clears segment 1, and the index past the end changed
  // nothing.
  EXPECT_FALSE(tabs.Selected(1));
  EXPECT_TRUE(tabs.Selected(2));
}

TEST_F(DispatchTest, UploadsTakeOnlyListedFilesWithinTheSizeLimit) {
  ui::Session::Scope scope(session_.get());
  ui::FileUploader uploader(&session_->GetPage());
  uploader.SetMaximumFileSize(10);
  // The new row is already in the list when FileAdded runs, and it is the last one, so the handler
  // can veto a file by removing that row.
  uploader.FileAdded = [&](const std::string& name, std::int64_t) {
    if (name == "veto.txt") uploader.RemoveRow(uploader.FileCount() - 1);
  };
  std::vector<std::string> got, too_large;
  uploader.UploadComplete = [&](const std::vector<ui::UploadedFile>& files) {
    for (const auto& f : files) got.push_back(f.Name + "=" + f.Data);
  };
  uploader.FileTooLarge = [&](const std::string& name, std::int64_t size) {
    too_large.push_back(name + "=" + std::to_string(size));
  };
  // Announces a file by key, name and size before any data is sent. The keys later tie the
  // uploaded data to the rows that were accepted.
  auto add = [&](const char* key, const char* name, int size) {
    Post(*session_,
         {{"id", uploader.Id()}, {"type", "file"}, {"fkey", key}, {"text", name}, {"size", size}});
  };
  add("f1", "a.txt", 3);
  add("f2", "veto.txt", 3);
  add("f3", "big.bin", 11);
  add("f4", "grown.txt", 3);
  // Of four announced files, veto.txt was removed by the handler and big.bin exceeds the limit, 11
  // against 10, which leaves a.txt and grown.txt.
  EXPECT_EQ(uploader.FileCount(), 2);
  EXPECT_EQ(too_large, std::vector<std::string>{"big.bin=11"});
  ui::HttpRequest r;
  r.method = "POST";
  r.path = "/ui/event";
  r.cookies["lvsid"] = session_->Identifier();
  r.headers.emplace(ui::kTokenHeader, session_->PageToken());
  // With files attached, the event travels as JSON text in a form field instead of in the body.
  r.form.emplace("event",
                 nlohmann::json({{"ev", {{"id", uploader.Id()}, {"type", "upload"}}}}).dump());
  // Only f1 should arrive. f2 was vetoed, f9 was never announced, and f4 was announced with 3
  // bytes but brings 11, so the limit has to be applied to the data itself and not just to the
  // announced size.
  r.files = {{"f1", "a.txt", "abc"},
             {"f2", "veto.txt", "xyz"},
             {"f4", "grown.txt", "grown to 14"},
             {"f9", "other", "zzz"}};
  ui::HttpResponse answer;
  host_.Handle(r, answer);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(got, std::vector<std::string>{"a.txt=abc"});
  EXPECT_EQ(too_large, (std::vector<std::string>{"big.bin=11", "grown.txt=11"}));
  // The list is emptied after the upload, including the row of the file that turned out too large.
  EXPECT_EQ(uploader.FileCount(), 0);
}

TEST_F(DispatchTest, AMessageBoxOutsideAnEventIsANoOp) {
  // The scope in SetUp has ended, so there is no session to queue the message for, and the call
  // must simply return.
  ui::MsgBox("nobody sees this");  // no current session
  ui::Session::Scope scope(session_.get());
  ui::MsgBox("seen");
  EXPECT_EQ(session_->TakeChanges()["cmds"], nlohmann::json::parse(R"([{"msg":"seen"}])"));
}

TEST_F(DispatchTest, HelpTagsCursorsAndStackingRender) {
  ui::Session::Scope scope(session_.get());
  ui::ImageView icon(&session_->GetPage());
  icon.SetHelpTag("Delete Setting");
  icon.SetCursor(ui::Cursor::PointingHand);
  icon.SetZIndex(5);
  icon.SetPicture("javascript:alert(1)");
  std::string html = icon.RenderHtml();
  EXPECT_NE(html.find("class='lv lv-image lv-cp'"), std::string::npos);
  EXPECT_NE(html.find("title='Delete Setting'"), std::string::npos);
  // The closing quote in the pattern requires z-index to be the last entry of the style attribute.
  EXPECT_NE(html.find("z-index:5;'"), std::string::npos);
  // The script URL given as picture must leave no trace in the markup, not even as escaped text.
  EXPECT_EQ(html.find("javascript"), std::string::npos);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

TEST_F(DispatchTest, ShownEventsOfOneRenderTravelTogetherInOrder) {
  std::vector<std::string> shown;
  row_->Shown = [&] { shown.push_back("row"); };
  row_->Name.Shown = [&] { shown.push_back("name"); };
  row_->Arrow.Shown = [&] {
    shown.push_back("arrow");
    row_->Name.SetText("seen");
  };
  // Uses "evs" with a list where other posts have a single "ev"; the handlers run in list order.
  nlohmann::json message = {
      {"token", session_->PageToken()},
      {"evs", {Ev(*row_, "sh"), Ev(row_->Name, "sh"), Ev(row_->Arrow, "sh")}}};
  auto r = PostRaw(*session_, message);
  EXPECT_EQ(shown, (std::vector<std::string>{"row", "name", "arrow"}));
  auto answer = nlohmann::json::parse(r.body);
  // Arrow's handler runs last and changes Name, yet the change is in the one shared answer, and
  // just once.
  EXPECT_EQ(OpsFor(answer, row_->Name.Id(), "html").size(), 1u);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// Gives twelve sliders one handler body. Each lambda copies its own i, so a change is logged with
// the slider's index. The sliders stand 30 apart: the last, i = 11, begins at 10 + 330 = 340 and
// ends at 360, within the 400 the test embeds.
class ChannelEditor : public ui::Container {
 public:
  ChannelEditor() {
    for (std::size_t i = 0; i < Levels.size(); ++i) {
      Levels[i].SetBounds(10, 10 + 30 * static_cast<int>(i), 200, 20);
      Levels[i].ValueChanged = [this, i] { changed.push_back(static_cast<int>(i)); };
    }
  }
  ui::ControlArray<ui::Slider, 12> Levels{this};
  std::vector<int> changed;
};

TEST_F(DispatchTest, ControlArraysShareOneHandlerWithTheirIndex) {
  ui::Session::Scope scope(session_.get());
  auto editor = std::make_shared<ChannelEditor>();
  editor->EmbedWithin(*row_, 0, 0, 300, 400);
  Post(*session_, Ev(editor->Levels[7], "ch"), {{editor->Levels[7].Id(), "40"}});
  // Setting a slider's value from code raises ValueChanged as well, unlike selecting a segment, so
  // 2 follows the 7 that came from the browser.
  editor->Levels[2].SetValue(9);
  EXPECT_EQ(editor->changed, (std::vector<int>{7, 2}));
  EXPECT_EQ(editor->Levels.IndexOf(&editor->Levels[11]), 11);
  // The array's elements are direct children of the editor, with no extra container between them.
  EXPECT_EQ(editor->Children().size(), 12u);
}

}  // namespace
}  // namespace uitest
