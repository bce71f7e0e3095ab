// The widget tree of a browser session: every control, container, dialog and the page.
//
// A widget belongs to the session that was current when it was made (Session::Current) and gets an
// id there that is never reused. Setting a property marks what the browser must be told; the
// session sends it with the answer to the event being handled.
//
// Opening. A container is built first and opened after: a control made inside a container that
// is being built keeps its handlers inactive until the container's open pass (RunOpenPass, the
// last line of a view's constructor) reaches it; the pass takes the controls in stacking order
// (ZIndex, then the order they were made), makes each one's handlers live and raises its Open
// event once. A container gets its own Open when it is embedded (the page: when its session
// shows it; a container inside another: when that one's pass reaches it). An error in an Open
// handler goes to the session's error handling (Session::ReportError) and the pass goes on.
// A control made inside a container that is open already is live at once and gets no Open.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/event.h"
#include "ui/named_style.h"
#include "ui/short_text.h"

namespace ui {

class Session;
class Container;
struct BrowserEvent;

// What of a widget the browser must be told again.
enum DirtyBits : unsigned {
  kLook = 1,     // position, size, style, visibility, enabled, help tag, cursor, handlers
  kContent = 2,  // inner HTML (label text, rows, segments, children of a re-rendered container)
  kValue = 4,    // the value of an input
  kRows = 8,     // some rows of a list, sent one by one
};

// One row of a list as the browser must now show it.
struct RowUpdate {
  int row;
  std::string html;
};

struct Attribute {
  const char* name;                  // a literal
  std::optional<std::string> value;  // nullopt removes the attribute; "" renders the bare name
};

enum class Cursor {
  Inherit = 0,
  Arrow = 1,
  PointingHand = 2,
  Text = 3,
  Wait = 4,
  Move = 5,
  NotAllowed = 6
};

struct MouseArgs {
  int x = 0, y = 0;
};

// The parent's edges a control keeps its distance to when the parent is resized; Centred keeps
// its horizontal offset from the parent's centre instead. Combine with |.
enum class Lock : unsigned { None = 0, Left = 1, Top = 2, Right = 4, Bottom = 8, Centred = 16 };
constexpr Lock operator|(Lock a, Lock b) {
  return static_cast<Lock>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// True when `set` holds every flag of `flags`.
constexpr bool Has(Lock set, Lock flags) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flags)) ==
         static_cast<unsigned>(flags);
}

struct Bounds {
  int left = 0, top = 0, width = 0, height = 0;
};

class Widget {
 public:
  explicit Widget(Container* parent);
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  const std::string& Id() const { return id_; }
  std::uint64_t Number() const { return number_; }
  Container* Parent() const { return parent_; }
  Session& GetSession() const { return *session_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  void SetBounds(int left, int top, int width, int height);

  // Anchoring (Lock); Left | Top until set.
  Lock Locks() const { return locks_; }
  void SetLocks(Lock locks);

  const std::shared_ptr<const NamedStyle>& Style() const { return style_; }
  void SetStyle(std::shared_ptr<const NamedStyle> style);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  // Visible itself and in all its containers.
  bool VisibleOnPage() const;

  const std::string& HelpTag() const { return help_tag_; }
  void SetHelpTag(std::string text);
  Cursor GetCursor() const { return cursor_; }
  void SetCursor(Cursor c);
  int ZIndex() const { return z_index_; }
  void SetZIndex(int z);

  // Text drag and drop: a source offers its id to the browser; a target accepts drops.
  bool DragSource() const { return drag_source_; }
  void SetDragSource(bool v);
  bool AcceptsDrops() const { return accepts_drops_; }
  void SetAcceptsDrops(bool v);

  // Asks the browser to give this control the keyboard focus.
  void SetFocus();

  // A closed widget's element is gone from the page; later changes are kept but never sent.
  bool Closed() const { return closed_; }

  // False until the open pass of its container has reached it: its handlers do not run.
  bool Live() const { return live_; }
  bool Opened() const { return opened_; }

  Event<> Open{this};  // once, when its container opens it (see the top of this file)
  Event<MouseArgs> MouseDown{this};
  Event<MouseArgs> MouseUp{this};
  Event<> Shown{this};              // raised by the browser once the control is on screen
  Event<> GotFocus{this};           // the control took the keyboard focus
  Event<Widget*> DropObject{this};  // the source control of this session, or nullptr

  // --- rendering, for the session ---
  // Markup quotes its attributes with ' (none to escape inside the JSON of an answer). What every
  // widget shares lives in the style sheet: `.lv` places it absolutely, a cursor is a class.
  void Render(std::string& out) const;
  std::string RenderHtml() const;
  std::string Css() const;
  void AppendCss(std::string& css) const;
  std::string Classes() const;
  std::vector<Attribute> Attributes() const;
  std::string EventCodes() const;
  virtual bool IsContainer() const { return false; }

 protected:
  friend class Session;
  friend class Container;
  friend void NoteHandlerChange(Widget*);

  // Marks what changed; does nothing once closed.
  void Touch(unsigned bits);

  virtual const char* Tag() const { return "div"; }
  virtual const char* Kind() const = 0;  // the CSS class of the kind, "lv-label"
  // False when the named style belongs on an inner element the content renders (a dialog's sheet).
  virtual bool StylesElement() const { return true; }
  // The position, size and stacking; a dialog covers the window instead.
  using PlacementText = ShortText<128>;  // the longest, a centred control's with a z-index: 113
  virtual void AddPlacement(PlacementText& css) const;
  // Declarations of numbers and keywords only: the style goes into the markup unescaped.
  virtual void AddCss(std::string&) const {}
  virtual void AddAttributes(std::vector<Attribute>&) const {}
  void CollectAttributes(std::vector<Attribute>& attrs) const;
  // Appends " code" for each event the browser must report (literal codes, no escaping needed).
  void CollectEventCodes(std::string& codes) const;
  virtual void AddEventCodes(std::string&) const {}
  virtual void RenderContent(std::string&) const {}
  virtual bool IsVoidElement() const { return false; }
  // The rows changed since the browser last got them, rendered into `out` (nullptr: dropped,
  // as the whole content is being sent).
  virtual void TakeRowUpdates(std::vector<RowUpdate>* /*out*/) {}

  // Inputs: the value as the browser shows it, and the value a browser posted.
  virtual bool HasValue() const { return false; }
  virtual std::string ValueText() const { return ""; }
  virtual void SetValueFromBrowser(const std::string&) {}
  // The value to put into the element: none while the control is hidden.
  std::optional<std::string> ValueForRender() const {
    return visible_ ? std::optional(ValueText()) : std::nullopt;
  }

  // Events other than the common mouse, shown and drop events; true when handled.
  virtual bool Dispatch(const BrowserEvent&) { return false; }

  // The parent's size this widget's bounds are measured in, against which its locks are
  // rendered: the parent's design size, or the size the parent had when this was embedded.
  void ParentFrame(int& w, int& h) const;

  // Makes the handlers live and raises Open, once; a container first opens its own controls.
  virtual void OpenNow();

 private:
  void MarkClosed();

  Session* session_;
  std::weak_ptr<int> session_life_;
  Container* parent_;
  std::uint64_t number_;
  std::string id_;
  int left_ = 0, top_ = 0, width_ = 100, height_ = 22;
  std::optional<std::pair<int, int>> frame_;  // set by EmbedWithin: the parent's size then
  Lock locks_ = Lock::Left | Lock::Top;
  std::shared_ptr<const NamedStyle> style_;
  bool enabled_ = true, visible_ = true;
  std::string help_tag_;
  Cursor cursor_ = Cursor::Inherit;
  int z_index_ = 0;
  bool drag_source_ = false, accepts_drops_ = false;
  bool closed_ = false;
  bool live_ = true, opened_ = false;
  bool rendered_ = false;  // the browser has its element
  unsigned dirty_ = 0;
  std::optional<std::string> browser_value_;  // the value the browser shows, when known
};

// A design canvas holding controls: a view embedded in the page or another container.
class Container : public Widget, public std::enable_shared_from_this<Container> {
 public:
  explicit Container(Container* parent = nullptr);
  ~Container() override;

  // Shows this container inside `parent` at the given rectangle, measured in the parent's present
  // size (which may differ from its design size); its own controls keep their lock distances
  // relative to its design size (its size before embedding). The parent holds it until
  // it is closed. The container must be held by a std::shared_ptr. Runs the open pass if the
  // constructor did not, then raises the container's own Open.
  void EmbedWithin(Container& parent, int left, int top, int width, int height);

  // Closes embedded containers first, runs the Close event synchronously, then removes the
  // container from the page. Errors of the Close handler reach the caller.
  void Close();

  int DesignWidth() const { return design_w_; }
  int DesignHeight() const { return design_h_; }
  // Sets the design size (and the size) of a container that is not embedded yet.
  void SetDesignSize(int width, int height);

  bool ScrollBars() const { return scroll_; }
  void SetScrollBars(bool v);
  int MinimumWidth() const { return min_w_; }
  int MinimumHeight() const { return min_h_; }
  void SetMinimumSize(int width, int height);

  const std::vector<Widget*>& Children() const { return children_; }
  bool IsContainer() const override { return true; }
  // True from construction until the open pass has run.
  bool Building() const { return building_; }

  // The container's Close event (the method Close() closes it).
  Event<> CloseEvent{this};

 protected:
  const char* Kind() const override { return "lv-container"; }
  void AddCss(std::string& css) const override;
  void RenderContent(std::string& out) const override;

  // The open pass: the last line of a view's constructor. Opens every control that waits for it,
  // in stacking order, then makes the container's own handlers live. Running it again opens only
  // controls made since (a derived view's own).
  void RunOpenPass();
  void OpenNow() override;

 private:
  friend class Widget;
  friend class Session;
  void AddChild(Widget* child);
  void RemoveChild(Widget* child);

  std::vector<Widget*> children_;
  std::list<std::shared_ptr<Container>> embedded_;  // erased anywhere cheaply
  int design_w_ = 100, design_h_ = 22;
  bool building_ = true;
  bool closing_ = false;
  bool scroll_ = false;
  int min_w_ = 0, min_h_ = 0;
};

// The session's page: the root of its widget tree, filling the browser window.
class Page : public Container {
 public:
  Page();
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title);

 protected:
  const char* Kind() const override { return "lv-page"; }
  void AddCss(std::string& css) const override;

 private:
  std::string title_;
};

// A modal sheet that drops from the top of the page, above everything on it, which it dims;
// hidden until shown. Its Width, Height and named style are the sheet's.
class Dialog : public Container {
 public:
  explicit Dialog(Container* parent = nullptr);
  void Show();
  // Hides the sheet and raises Dismissed; the dialog lives on and can be shown again.
  void Hide();
  Event<> Dismissed{this};

 protected:
  const char* Kind() const override { return "lv-dialog"; }
  bool StylesElement() const override { return false; }
  void AddPlacement(PlacementText& css) const override;
  void AddCss(std::string& css) const override;
  void RenderContent(std::string& out) const override;
};

}  // namespace ui
