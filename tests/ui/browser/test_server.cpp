// Serves a test page with every control of the toolkit on 127.0.0.1 (port printed on stdout);
// GET /log answers the events the page's handlers saw, in order. GET /keys serves a page to walk
// by keyboard, GET /stored what its handlers stored.
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "httplib_binding.h"
#include "ui/control_array.h"
#include "ui/controls.h"
#include "ui/session_host.h"
#include "ui/web_file.h"

namespace {

// Guards event_log and `stored` alike: page handlers write them while the /log and /stored routes
// read them from the server's threads.
std::mutex log_mutex;
std::vector<std::string> event_log;
void Log(const std::string& line) {
  std::lock_guard lock(log_mutex);
  event_log.push_back(line);
}
// What the keyboard page's handlers stored, by name.
std::map<std::string, std::string> stored;
// A later value replaces the earlier one under the same key, so /stored shows the last state where
// /log shows the whole course.
void Store(const std::string& key, const std::string& value) {
  std::lock_guard lock(log_mutex);
  stored[key] = value;
}

// A view that closes itself from its own button and goes on working afterwards.
class SubView : public ui::Container {
 public:
  SubView() {
    SetDesignSize(200, 40);
    Caption.SetBounds(5, 5, 100, 20);
    Caption.SetText("sub view");
    CloseBtn.SetBounds(110, 5, 80, 24);
    CloseBtn.SetCaption("Close me");
    CloseBtn.Action = [this] {
      Close();
      // The view is used after Close, in a handler that belongs to it. That works because TestPage
      // keeps it in sub_, so closing does not destroy the object.
      Caption.SetText("changed after close");
      Log("sub closed in handler");
    };
    CloseEvent = [] { Log("sub close event"); };
  }
  // The members are built with this view as parent before the constructor's body runs, so the body
  // can place them at once.
  ui::Label Caption{this};
  ui::Button CloseBtn{this};
};

// Both buttons hide the dialog, but only Cancel writes a line of its own first, so the log tells
// which way it was closed. The dialog and its label each log when they are shown, which gives
// their order.
class TestDialog : public ui::Dialog {
 public:
  explicit TestDialog(ui::Container* parent) : ui::Dialog(parent) {
    SetBounds(0, 0, 300, 120);
    SetDesignSize(300, 120);
    Text.SetBounds(10, 10, 280, 20);
    Text.SetText("A dialog");
    Done.SetBounds(200, 80, 80, 26);
    Done.SetCaption("Done");
    Done.Action = [this] { Hide(); };
    Dismissed = [] { Log("dialog dismissed"); };
    Shown = [] { Log("dialog shown"); };
    Text.Shown = [] { Log("dialog text shown"); };
    Entry.SetBounds(10, 44, 180, 24);
    Entry.KeyPressed = [](int key) { Log("dialog key " + std::to_string(key)); };
    Cancel.SetBounds(110, 80, 80, 26);
    Cancel.SetCaption("Cancel");
    Cancel.SetCancel(true);
    Cancel.Action = [this] {
      Log("dialog cancel");
      Hide();
    };
  }
  ui::Label Text{this};
  ui::Button Done{this};
  ui::TextField Entry{this};
  ui::Button Cancel{this};
};

// A named style whose normal state is the given table.
class FixedStyle : public ui::NamedStyle {
 public:
  FixedStyle(std::string name, ui::StyleTable normal)
      : NamedStyle(std::move(name)), normal_(std::move(normal)) {}

 protected:
  // Assigns the whole table, so entries already in it are dropped, not merged.
  void SetNormal(ui::StyleTable& table) const override { table = normal_; }

 private:
  ui::StyleTable normal_;
};

// A dark sheet with light text, as the application's own dialogs wear.
std::shared_ptr<const ui::NamedStyle> DarkSheet() {
  // Every call makes a new object. The styles given to the host in main and those set on the
  // controls are therefore separate objects that agree in name and table.
  return std::make_shared<FixedStyle>(
      "DarkSheet",
      ui::StyleTable{{"misc-background", "solid 282828FF"}, {"text-color", "B4B4B4FF"}});
}

// A tab bar's styles as the application's: dark small text on the bar, light text on a blue-grey
// gradient for the selected tab.
std::shared_ptr<const ui::NamedStyle> TabText() {
  return std::make_shared<FixedStyle>(
      "TabText", ui::StyleTable{{"text-size", "10px"}, {"text-color", "3C3C3CFF"}});
}
std::shared_ptr<const ui::NamedStyle> TabSelected() {
  return std::make_shared<FixedStyle>(
      "TabSelected",
      ui::StyleTable{{"text-color", "E6E6E6FF"},
                     {"misc-background", "gradient vertical 0 7F99B2FF 1 667F99FF"}});
}

// A confirmation in a pane that the page's logo stacks above.
class Confirmation : public ui::Dialog {
 public:
  explicit Confirmation(ui::Container* parent) : ui::Dialog(parent) {
    SetDesignSize(360, 100);
    SetStyle(DarkSheet());
    Question.SetBounds(20, 20, 320, 34);
    Question.SetText("Delete everything?");
    Keep.SetBounds(230, 66, 110, 22);
    Keep.SetCaption("Keep");
    Keep.SetCancel(true);
    Keep.Action = [this] { Hide(); };
  }
  ui::Label Question{this};
  ui::Button Keep{this};
};

// A page with the toolkit's controls, most of whose handlers write a line to the event log. The
// constructor places the controls row by row, then the members below keep them for the page's
// life. Some handlers change other controls, so that a single event brings back more than one
// change.
class TestPage : public ui::Page {
 public:
  explicit TestPage(const std::filesystem::path& download) : download_(download) {
    SetDesignSize(1000, 700);
    // The minimum height exceeds the design height because the last rows start at 720, below the
    // 700 of the design size.
    SetMinimumSize(880, 960);
    SetTitle("Toolkit test page");
    int y = 10;
    // Takes `y` by reference, so a call uses its value at that moment: widgets placed between two
    // changes of `y` share a row. It runs 10, 40, 70, 116 and so on.
    auto row = [&y](ui::Widget& w, int x, int width, int height = 24) {
      w.SetBounds(x, y, width, height);
    };
    row(Title, 10, 400);
    // Holds tags, an ampersand, quotes and UTF-8 bytes beyond ASCII, so it shows whether text
    // reaches the browser unchanged.
    Title.SetText("<b>x</b> & \"Lighting\" \xE2\x80\xA2 \xC3\xA5\xC3\xA4\xC3\xB6");
    y += 30;
    row(Btn, 10, 100);
    Btn.SetCaption("Button");
    Btn.MouseDown = [](ui::MouseArgs) { Log("btn down"); };
    Btn.Action = [] { Log("btn action"); };
    row(Field, 120, 150);
    // Logs the text as the server has it when the key arrives, so the line shows whether the key
    // came before or after its effect on the text.
    Field.KeyPressed = [this](int key) { Log("key " + std::to_string(key) + " " + Field.Text()); };
    row(Password, 280, 100);
    Password.SetFieldType(ui::TextField::Type::Password);
    row(Number, 390, 60);
    Number.SetFieldType(ui::TextField::Type::Number);
    row(Email, 460, 140);
    Email.SetFieldType(ui::TextField::Type::Email);
    y += 30;
    row(Check, 10, 120);
    Check.SetCaption("Check me");
    Check.ValueChanged = [this] { Log("check " + std::to_string(Check.Value())); };
    row(Popup, 140, 120);
    Popup.AddRow("none", "0");
    Popup.AddRow("red", "R");
    Popup.AddRow("green", "G");
    // Logs position and tag, not the visible text: choosing "red" gives "popup 1 R".
    Popup.SelectionChanged = [this] {
      Log("popup " + std::to_string(Popup.ListIndex()) + " " + Popup.RowTag(Popup.ListIndex()));
    };
    row(Area, 270, 330, 40);
    Area.SetText("line 1\nline 2");
    y += 46;
    row(Slider, 10, 250);
    Slider.SetMaximum(250);
    Slider.ValueChanged = [this] {
      Log("slider " + std::to_string(Slider.Value()));
      Readout.SetText(std::to_string(Slider.Value()));
      // From 240 on, out of 250, moving this slider also sets the other one to 77, a change to a
      // control the user did not touch.
      if (Slider.Value() >= 240) Slider2.SetValue(77);
    };
    row(Readout, 270, 60);
    row(Slider2, 340, 150);
    // With live scroll off here and left alone on the first slider, the two logs can be compared
    // for the same drag.
    Slider2.SetLiveScroll(false);
    Slider2.ValueChanged = [this] { Log("slider2 " + std::to_string(Slider2.Value())); };
    y += 30;
    row(Segments, 10, 240);
    for (auto* s : {"Status", "Default", "Input 1"}) Segments.AddSegment(s);
    Segments.SetSelected(0, true);
    Segments.Action = [](int i) { Log("segment " + std::to_string(i)); };
    row(Link, 260, 120);
    Link.SetText("a link");
    Link.SetURL("/ui/lv-ui.css");
    Link.SetNewWindow(true);
    row(Rect, 390, 60);
    Rect.SetFillColor("3C3C3C");
    row(Wheel, 460, 30, 30);
    row(Sep, 500, 100, 4);
    y += 34;
    row(List, 10, 400, 100);
    List.SetColumnCount(3);
    List.SetColumnWidths("48,*,*");
    List.SetHasHeading(true);
    List.SetHeading(0, "On");
    List.SetHeading(1, "Name");
    List.SetHeading(2, "Time");
    List.SetMinimumRowHeight(22);
    List.SetAlternateRows(true);
    for (int i = 0; i < 3; ++i) {
      List.AddRow({"", "event <" + std::to_string(i) + ">", "12:0" + std::to_string(i)});
      List.SetRowTag(i, "tag" + std::to_string(i));
    }
    List.SetCellPicture(1, 0, "/ui/leaflet/images/marker-icon.png");
    // A click in the middle column of the second row logs "cell 1,1 tag1".
    List.CellClick = [this](int r, int c) {
      Log("cell " + std::to_string(r) + "," + std::to_string(c) + " " + List.RowTag(r));
    };
    row(Html, 420, 190, 100);
    // The script tries to rename the page that surrounds the viewer. If the title becomes "x", the
    // viewer's content reached its parent document.
    Html.LoadPage("<p><b>HTML</b> viewer<script>parent.document.title='x'</script></p>");
    y += 110;
    row(PressA, 10, 100, 30);
    PressA.SetText("Press A");
    // A logs both halves of a press and B only the release, so a press that starts on A and ends
    // on B shows which label is told of the release.
    PressA.MouseDown = [](ui::MouseArgs) { Log("A down"); };
    PressA.MouseUp = [](ui::MouseArgs) { Log("A up"); };
    row(PressB, 120, 100, 30);
    PressB.SetText("Press B");
    PressB.MouseUp = [](ui::MouseArgs) { Log("B up"); };
    row(DragSrc, 230, 100, 30);
    DragSrc.SetText("SRC-1");
    DragSrc.SetDragSource(true);
    row(DropZone, 340, 120, 30);
    DropZone.SetText("drop here");
    DropZone.SetAcceptsDrops(true);
    DropZone.DropObject = [](ui::Widget* w) {
      // The dragged widget may be of another type; the cast then gives null and the line is "drop
      // none". Dropping the label beside it logs "drop SRC-1".
      auto* l = dynamic_cast<ui::Label*>(w);
      Log(std::string("drop ") + (l ? l->Text() : "none"));
    };
    row(Image, 470, 30, 30);
    Image.SetPicture("/ui/leaflet/images/marker-icon.png");
    Image.SetHelpTag("An image");
    Image.SetCursor(ui::Cursor::PointingHand);
    y += 40;
    row(OpenDlg, 10, 100);
    OpenDlg.SetCaption("Dialog");
    OpenDlg.Action = [this] { Dlg.Show(); };
    row(Msgs, 120, 100);
    Msgs.SetCaption("Messages");
    Msgs.Action = [this] {
      // Two boxes are asked for in one event, so the second has to wait its turn behind the first.
      // The line break in the first must survive too.
      GetSession().MsgBox("First message\nsecond line");
      GetSession().MsgBox("Second message");
    };
    row(Focus, 230, 100);
    Focus.SetCaption("Focus");
    Focus.Action = [this] { Field.SetFocus(); };
    row(Download, 340, 100);
    Download.SetCaption("Download");
    Download.Action = [this] {
      // The file is kept in a member because the browser fetches the URL after this handler has
      // returned. Another press replaces it.
      file_ = ui::WebFile::Open(download_);
      // Quotes and bytes beyond ASCII in the name need care in a download header, which is what
      // this name exercises.
      file_->Filename = "r\xC3\xA9sum\xC3\xA9 \"1\".txt";
      GetSession().GoToURL(file_->URL());
    };
    row(Embed, 450, 100);
    Embed.SetCaption("Embed");
    Embed.Action = [this] {
      // Pressing again replaces the pointer, so the page keeps only the latest view.
      sub_ = std::make_shared<SubView>();
      sub_->EmbedWithin(*this, 560, 460, 200, 40);
    };
    y += 30;
    row(Uploader, 10, 300, 60);
    Uploader.FileAdded = [this](const std::string& name, std::int64_t size) {
      Log("added " + name + " " + std::to_string(size));
      // The file just added is the last row, hence count minus one. It has been logged before it
      // is removed, so the log still names it.
      if (name.ends_with(".exe")) Uploader.RemoveRow(Uploader.FileCount() - 1);
    };
    Uploader.UploadComplete = [](const std::vector<ui::UploadedFile>& files) {
      // One line holds the whole batch: a file a.txt containing "hi" gives "uploaded a.txt:hi".
      std::string line = "uploaded";
      for (const auto& f : files) line += " " + f.Name + ":" + f.Data;
      Log(line);
    };
    row(UploadBtn, 320, 100);
    UploadBtn.SetCaption("Upload");
    UploadBtn.Action = [this] { Uploader.Upload(); };
    row(TimerBtn, 430, 100);
    TimerBtn.SetCaption("Timer");
    TimerBtn.Action = [this] {
      // The count starts again before the timer does, so each press repeats the same course.
      ticks_ = 0;
      Tick.SetPeriod(std::chrono::seconds(1));
      Tick.SetMode(ui::Timer::Mode::Multiple);
    };
    // The handler changes its own timer. Ticks 1 and 2 come a second apart, ticks 3 to 6 every 100
    // ms, and tick 6 switches the timer off, about 2.4 s after the press.
    Tick.Action = [this] {
      ++ticks_;
      Log("tick " + std::to_string(ticks_));
      if (ticks_ == 2) Tick.SetPeriod(std::chrono::milliseconds(100));
      if (ticks_ == 6) Tick.SetMode(ui::Timer::Mode::Off);
    };
    row(IdleBtn, 540, 100);
    IdleBtn.SetCaption("Short idle");
    IdleBtn.Action = [this] { GetSession().SetTimeout(std::chrono::seconds(1)); };
    y += 70;
    row(Disabled, 320, 120);
    Disabled.SetText("cannot edit");
    Disabled.SetEnabled(false);
    // The field is disabled, so this line appears in the log only if a press reaches it all the
    // same.
    Disabled.MouseDown = [](ui::MouseArgs) { Log("disabled field down"); };
    row(Plain, 450, 120);  // no handler: its text travels with the next event
    row(ReadPlain, 580, 100);
    ReadPlain.SetCaption("Read plain");
    ReadPlain.Action = [this] { Log("plain " + Plain.Text()); };
    y += 30;
    row(Typed, 320, 120);
    Typed.TextChanged = [this] { Log("typed " + Typed.Text()); };
    row(Guarded, 450, 120);
    Guarded.AddRow("zero");
    Guarded.AddRow("one");
    // Logging the press and the choice separately shows in which order the two arrive.
    Guarded.MouseDown = [](ui::MouseArgs) { Log("guarded down"); };
    Guarded.SelectionChanged = [this] { Log("guarded " + Guarded.Text()); };
    row(Locate, 580, 100);
    Locate.SetCaption("Locate");
    Locate.Action = [this] { Locator.RequestLocation(); };
    Locator.LocationFound = [](double lat, double lon, double) {
      // The cast cuts the tenths toward zero: 59.33 and 18.06 are logged as "found 593 180", which
      // avoids comparing floating-point text.
      Log("found " + std::to_string(static_cast<int>(lat * 10)) + " " +
          std::to_string(static_cast<int>(lon * 10)));
    };
    Locator.LocationFailed = [](int code, const std::string&) {
      Log("location failed " + std::to_string(code));
    };
    // Steps back one row, so the map starts level with the disabled field. It ends at x 310, just
    // left of the column at 320.
    y -= 30;
    row(Map, 10, 300, 150);
    Map.SetCenter(59.33, 18.06);
    Map.SetZoom(5);
    Map.Click = [this](double lat, double lon) {
      // Logs 1 if the longitude is within a half turn either way, 0 if the map handed on a value
      // from a further copy of the world.
      Log("map " + std::to_string(lon >= -180 && lon <= 180));
      // The old marker goes first, so at most one remains however often the map is clicked.
      Map.RemoveAllMarkers();
      Map.AddMarker(lat, lon, "My Location");
    };
    // Below the fold: the controls of the transport, typing, long-list and busy checks.
    y = 720;
    row(Upper, 10, 200);
    Upper.SetHint("upper");
    // Rewrites what was typed in capitals: "ab" becomes "AB" after 150 ms, time in which the user
    // may have typed on. Text already in capitals is only logged, so a change event for the
    // rewritten text would end here and not loop.
    Upper.TextChanged = [this] {
      std::string up = Upper.Text();
      // toupper needs a value in the range of unsigned char; a plain char from a UTF-8 sequence
      // can be negative.
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (up == Upper.Text()) return Log("upper " + up);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Upper.SetText(up);
    };
    row(Slow, 220, 100);
    Slow.SetCaption("Slow");
    // The line is logged before the sleep, so the log shows the handler started while its answer
    // is still 1.2 s away.
    Slow.Action = [] {
      Log("slow start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    };
    row(Greeter, 330, 100);
    Greeter.SetHint("greeter");
    // Logs before it opens the box, so the log counts the runs of this handler even if the box
    // moves the focus away and back.
    Greeter.GotFocus = [this] {
      Log("got focus");
      GetSession().MsgBox("got focus");
    };
    row(Confirm, 440, 100);
    Confirm.SetCaption("Confirm");
    Confirm.Action = [this] { Confirmation1.Show(); };
    row(Stream, 550, 100);
    Stream.SetText("stream");
    Stream.SetURL("rtsp://cam.local:554/live.sdp");
    y += 30;
    row(Wrapped, 520, 233, 44);
    Wrapped.SetCaption("Monitor IP-cameras and send sabotage notification emails to:");
    row(Big, 10, 500, 200);
    Big.SetColumnCount(3);
    Big.SetAlternateRows(true);
    // A long list with predictable rows: row 65 reads "2026-12-14 12:5", "Camera 2",
    // "recording-65.mp4". The minutes have no leading zero.
    for (int i = 0; i < 1000; ++i)
      Big.AddRow({"2026-12-14 12:" + std::to_string(i % 60), "Camera " + std::to_string(i % 7),
                  "recording-" + std::to_string(i) + ".mp4"});
    Big.CellClick = [](int r, int) { Log("big " + std::to_string(r)); };
    // The logo over the pane's top, where a dialog's sheet drops in.
    // A tab bar on a dark pane, as the application's panels show it.
    DarkPane.SetDesignSize(300, 44);
    DarkPane.SetBounds(680, 10, 300, 44);
    DarkPane.SetStyle(DarkSheet());
    Tabs.SetBounds(10, 11, 280, 22);
    Tabs.SetStyle(TabText());
    Tabs.SetSelectedStyle(TabSelected());
    for (auto* s : {"Lights", "Doors", "Cameras"}) Tabs.AddSegment(s);
    Tabs.SetSelected(1, true);
    SmallPopup.SetBounds(680, 64, 120, 22);
    SmallPopup.SetStyle(TabText());
    SmallPopup.AddRow("small");
    Pane.SetDesignSize(100, 30);
    Pane.SetBounds(760, 720, 100, 30);
    // Lower than the logo's 8, so the logo lies over this pane and over the confirmation inside
    // it.
    Pane.SetZIndex(2);
    Logo.SetBounds(430, 0, 240, 38);
    Logo.SetFillColor("C04040");
    Logo.SetZIndex(8);
    Shown = [] { Log("page shown"); };
  }

  ui::Label Title{this};
  ui::Button Btn{this};
  ui::TextField Field{this}, Password{this}, Number{this}, Email{this};
  ui::CheckBox Check{this};
  ui::PopupMenu Popup{this};
  ui::TextArea Area{this};
  ui::Slider Slider{this}, Slider2{this};
  ui::Label Readout{this};
  ui::SegmentedControl Segments{this};
  ui::Link Link{this};
  ui::Rectangle Rect{this};
  ui::ProgressWheel Wheel{this};
  ui::Separator Sep{this};
  ui::ListBox List{this};
  ui::HTMLViewer Html{this};
  ui::Label PressA{this}, PressB{this}, DragSrc{this}, DropZone{this};
  ui::ImageView Image{this};
  ui::Button OpenDlg{this}, Msgs{this}, Focus{this}, Download{this}, Embed{this};
  ui::FileUploader Uploader{this};
  ui::Button UploadBtn{this}, TimerBtn{this}, IdleBtn{this};
  ui::Timer Tick{this};
  ui::MapViewer Map{this};
  ui::TextField Disabled{this}, Plain{this}, Typed{this};
  ui::Button ReadPlain{this}, Locate{this};
  ui::PopupMenu Guarded{this};
  ui::DeviceLocator Locator{this};
  TestDialog Dlg{this};
  ui::TextField Upper{this};
  ui::Button Slow{this};
  ui::TextField Greeter{this};
  ui::Button Confirm{this};
  ui::Link Stream{this};
  ui::CheckBox Wrapped{this};
  ui::ListBox Big{this};
  ui::Container Pane{this};
  // Takes Pane as its parent, so Pane has to stay declared above it: members are built in the
  // order of declaration. The same holds for Tabs and DarkPane.
  Confirmation Confirmation1{&Pane};
  ui::Rectangle Logo{this};
  ui::Container DarkPane{this};
  ui::SegmentedControl Tabs{&DarkPane};
  ui::PopupMenu SmallPopup{this};

 private:
  std::filesystem::path download_;
  std::shared_ptr<ui::WebFile> file_;
  // Declared after the controls and so destroyed before them, as members go in reverse order.
  std::shared_ptr<SubView> sub_;
  int ticks_ = 0;
};

// A question whose cancel button comes after the button that acts, in the order made and on
// the sheet: its first focus and Escape must still find the cancel button.
class Question : public ui::Dialog {
 public:
  explicit Question(ui::Container* parent) : ui::Dialog(parent) {
    SetDesignSize(300, 90);
    Text.SetBounds(20, 16, 260, 22);
    Text.SetText("Delete every recording?");
    Go.SetBounds(20, 52, 120, 22);
    Go.SetCaption("Delete All");
    // Each button stores its own outcome before it hides the dialog, so /stored tells afterwards
    // whether the key press reached the acting button or the cancel button.
    Go.Action = [this] {
      Store("question", "deleted all");
      Hide();
    };
    Keep.SetBounds(160, 52, 120, 22);
    Keep.SetCaption("Cancel");
    Keep.SetCancel(true);
    Keep.Action = [this] {
      Store("question", "cancelled");
      Hide();
    };
  }
  ui::Label Text{this};
  ui::Button Go{this}, Keep{this};
};

// A view to walk by keyboard only: a tab bar that acts on its press, as the light-unit panel's;
// channel rows made column by column, as the channel editor makes them, whose popups store a
// choice only after a press; a list whose selection enables its button; a question; a list longer
// than its box, for the page keys; a tab bar and a list a check box locks.
class KeyboardPage : public ui::Page {
 public:
  static constexpr int kRows = 3;
  static constexpr int kPicks = 10;
  // Gives the controls their places, first values and handlers. The handlers store results by
  // name, so a walk by keyboard can be judged from /stored alone.
  KeyboardPage() {
    SetDesignSize(700, 400);
    SetTitle("Keyboard page");
    Tabs.SetBounds(10, 10, 300, 22);
    for (auto* s : {"Status", "Default", "Input 1"}) Tabs.AddSegment(s);
    Tabs.SetSelected(0, true);
    // The press empties the label and the action fills it again. If the action came first, or not
    // at all, the label would stay empty.
    Tabs.MouseDown = [this](ui::MouseArgs) { TabView.SetText(""); };
    Tabs.Action = [this](int i) {
      TabView.SetText(Tabs.Caption(i));
      Store("tab", Tabs.Caption(i));
    };
    TabView.SetBounds(320, 10, 100, 22);
    for (int i = 0; i < kRows; ++i) {
      // The rows start at 50, 84 and 118. Names count from 1, so the first row stores under "on1",
      // "kind1" and "level1".
      const int top = 50 + 34 * i;
      const std::string n = std::to_string(i + 1);
      Boxes[i].SetBounds(10, top, 100, 22);
      Boxes[i].SetCaption("Channel " + n);
      Kinds[i].SetBounds(120, top, 120, 22);
      // The tag is the first letter of the colour, W, R or G, and that letter is what gets stored.
      for (auto* kind : {"White", "Red", "Green"}) Kinds[i].AddRow(kind, std::string(1, kind[0]));
      // Set before SelectionChanged has a handler, so the first choice stores nothing.
      Kinds[i].SetListIndex(0);
      Levels[i].SetBounds(250, top + 2, 200, 18);
      Levels[i].SetMaximum(250);
      // `i` and `n` are captured by value, as both are gone when the handler runs.
      Boxes[i].ValueChanged = [this, i, n] { Store("on" + n, Boxes[i].Value() ? "1" : "0"); };
      Kinds[i].MouseDown = [this](ui::MouseArgs) { popup_pressed_ = true; };
      Kinds[i].SelectionChanged = [this, i, n] {
        // A choice without a press before it is ignored. The flag is cleared on use, so each
        // stored choice needs a press of its own; a keyboard that changed the selection without
        // reporting a press would store nothing.
        if (!popup_pressed_) return;
        popup_pressed_ = false;
        Store("kind" + n, Kinds[i].RowTag(Kinds[i].ListIndex()));
      };
      Levels[i].ValueChanged = [this, i, n] {
        Store("level" + n, std::to_string(Levels[i].Value()));
      };
    }
    Recordings.SetBounds(10, 160, 300, 100);
    for (auto* name : {"first.mp4", "second.mp4", "third.mp4"}) Recordings.AddRow({name});
    // A negative index stands for no selection and disables the button again.
    Recordings.SelectionChanged = [this] { Delete.SetEnabled(Recordings.ListIndex() >= 0); };
    Recordings.CellClick = [](int row, int column) {
      Store("clicked", std::to_string(row) + "," + std::to_string(column));
    };
    Delete.SetBounds(320, 160, 100, 22);
    Delete.SetCaption("Delete");
    Delete.SetEnabled(false);
    Delete.Action = [this] {
      // The name is read before the row is removed, since the index would then mean another row or
      // none. The handler does not check the index; it relies on the button being enabled only
      // with a selection.
      Store("deleted", Recordings.Cell(Recordings.ListIndex(), 0));
      Recordings.RemoveRow(Recordings.ListIndex());
    };
    Ask.SetBounds(320, 194, 100, 22);
    Ask.SetCaption("Delete All");
    Ask.Action = [this] { Question1.Show(); };
    Picks.SetBounds(10, 270, 300, 100);
    // Ten rows of at least 24 need 240 in a box 100 high, so only about four show at a time.
    Picks.SetMinimumRowHeight(24);
    for (int i = 0; i < kPicks; ++i) Picks.AddRow({"pick " + std::to_string(i)});
    Picks.SelectionChanged = [this] { Store("pick", std::to_string(Picks.ListIndex())); };
    Locked.SetBounds(450, 270, 100, 22);
    Locked.SetCaption("Locked");
    // Set before the handler below exists, so the handler does not run for it. The tab bar and the
    // list are therefore disabled by hand further down; these three starting states must agree.
    Locked.SetValue(true);
    Locked.ValueChanged = [this] {
      LockedTabs.SetEnabled(!Locked.Value());
      LockedList.SetEnabled(!Locked.Value());
      Store("locked", Locked.Value() ? "1" : "0");
    };
    LockedTabs.SetBounds(450, 300, 200, 22);
    for (auto* s : {"One", "Two"}) LockedTabs.AddSegment(s);
    LockedTabs.SetEnabled(false);
    LockedList.SetBounds(450, 330, 200, 60);
    for (auto* name : {"locked 1", "locked 2"}) LockedList.AddRow({name});
    LockedList.SetEnabled(false);
  }

  ui::SegmentedControl Tabs{this};
  ui::Label TabView{this};
  // Made column by column: Tab must still go row by row.
  ui::ControlArray<ui::CheckBox, kRows> Boxes{this};
  // Made before the popups although it stands to their right, at 250 against 120, so the order of
  // making differs from the screen within a row as well.
  ui::ControlArray<ui::Slider, kRows> Levels{this};
  ui::ControlArray<ui::PopupMenu, kRows> Kinds{this};
  // Made before Delete although it stands below it, another place where the order of making is not
  // the order on the sheet.
  ui::Button Ask{this};
  ui::Button Delete{this};
  ui::ListBox Recordings{this};
  Question Question1{this};
  ui::ListBox Picks{this};
  ui::CheckBox Locked{this};
  ui::SegmentedControl LockedTabs{this};
  ui::ListBox LockedList{this};

 private:
  // One flag for the popups of all rows: it records that a press came and not which popup it was
  // on.
  bool popup_pressed_ = false;
};

class KeyboardSession : public ui::Session {
 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<KeyboardPage>(); }
};

// Serves the test page and passes on the path of the file that its Download button offers.
class TestSession : public ui::Session {
 public:
  explicit TestSession(std::filesystem::path download) : download_(std::move(download)) {}

 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<TestPage>(download_); }
  void Open() override {
    // Replaces the text shown on disconnection with one that holds a link back. The script's
    // string is in single quotes and the HTML in it uses double quotes, so an apostrophe added to
    // the text would end the string early.
    ExecuteJavaScript(std::string("document.getElementById('") + ui::kDisconnectCaptionId +
                      "').innerHTML = 'You have been logged out <br>due to inactivity.<br><br>"
                      "<a href=\"/?admin=OK\">&#x21BB; Click here to log in again.</a>';");
  }

 private:
  std::filesystem::path download_;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  auto download = dir / "download.txt";
  // The unnamed stream closes at the end of this statement, so the file is complete before a page
  // can offer it.
  std::ofstream(download) << "downloaded content\n";

  ui::SessionHostOptions options;
  options.web_dir = LV_SOURCE_DIR "/web";
  // A path on this server, so the map asks no outside host for its tiles.
  options.map_tiles = "/ui/no-tiles/{z}/{x}/{y}.png";
  options.heartbeat = std::chrono::milliseconds(300);
  // Sixty seconds against a heartbeat of 300 ms: a page can miss many beats in a row before its
  // session counts as lost.
  options.contact_limit = std::chrono::milliseconds(60000);
  ui::SessionHost host(options);
  host.SetStyles({DarkSheet(), TabText(), TabSelected()});
  host.StartSweeper(std::chrono::milliseconds(200));

  httplib::Server server;
  ui::MountToolkit(server, host);
  // The toolkit's routes cover only /ui/, so the pages themselves are opened here. Each request
  // calls OpenSession with a factory for the session type. The handlers refer to locals of main,
  // which live until the server stops listening.
  server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    auto answer = host.OpenSession(ui::FromHttplib(req, false),
                                   [&] { return std::make_shared<TestSession>(download); });
    ui::ToHttplib(answer, res);
  });
  server.Get("/keys", [&](const httplib::Request& req, httplib::Response& res) {
    auto answer = host.OpenSession(ui::FromHttplib(req, false),
                                   [] { return std::make_shared<KeyboardSession>(); });
    ui::ToHttplib(answer, res);
  });
  server.Get("/stored", [](const httplib::Request&, httplib::Response& res) {
    // The lock covers the conversion to JSON too, so a handler cannot change the map halfway
    // through.
    std::lock_guard lock(log_mutex);
    res.set_content(nlohmann::json(stored).dump(), "application/json");
  });
  server.Get("/log", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(log_mutex);
    res.set_content(nlohmann::json(event_log).dump(), "application/json");
  });
  // The system picks a free port, so it must be printed before the last call, which blocks. The
  // flush is needed because output to a pipe is buffered and the reader would otherwise wait for
  // the port.
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
}
