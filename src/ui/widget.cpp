#include "ui/widget.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "ui/html.h"
#include "ui/session.h"

namespace ui {

void NoteHandlerChange(Widget* owner) {
  if (owner) owner->Touch(kLook);
}

bool HandlersLive(const Widget* owner) {
  return !owner || owner->Live();
}

namespace {
Session& SessionOf(Container* parent) {
  if (parent) return parent->GetSession();
  Session* current = Session::Current();
  if (!current) throw std::logic_error("a widget needs a current session");
  return *current;
}

std::string Px(int v) {
  return std::to_string(v) + "px";
}

// Appends a literal without measuring it: a page of rows renders thousands of each.
template <std::size_t N>
void Put(std::string& out, const char (&literal)[N]) {
  out.append(literal, N - 1);
}

// The style sheet's class of a cursor (lv-ui.css), nullptr for Inherit.
const char* CursorClass(Cursor c) {
  switch (c) {
    case Cursor::Arrow:
      return "lv-ca";
    case Cursor::PointingHand:
      return "lv-cp";
    case Cursor::Text:
      return "lv-ct";
    case Cursor::Wait:
      return "lv-cw";
    case Cursor::Move:
      return "lv-cm";
    case Cursor::NotAllowed:
      return "lv-cn";
    case Cursor::Inherit:
      break;
  }
  return nullptr;
}
}  // namespace

Widget::Widget(Container* parent)
    : session_(&SessionOf(parent)), parent_(parent), live_(!parent || !parent->building_) {
  session_->Register(this);
  session_life_ = session_->Life();
  if (parent_) parent_->AddChild(this);
}

Widget::~Widget() {
  if (parent_) parent_->RemoveChild(this);
  if (!session_life_.expired()) session_->Unregister(this);
}

void Widget::Touch(unsigned bits) {
  if (closed_ || session_life_.expired()) return;
  // A widget the browser has not got yet goes over whole when it is added: nothing to queue.
  // One that is queued already stays queued until the session takes its changes.
  if (rendered_ && dirty_ == 0) session_->MarkDirty(this);
  dirty_ |= bits;
}

#define LV_SETTER(name, field, bits)     \
  void Widget::name(decltype(field) v) { \
    if (field == v) return;              \
    field = v;                           \
    Touch(bits);                         \
  }
LV_SETTER(SetLeft, left_, kLook)
LV_SETTER(SetTop, top_, kLook)
LV_SETTER(SetWidth, width_, kLook)
LV_SETTER(SetHeight, height_, kLook)
LV_SETTER(SetEnabled, enabled_, kLook)
LV_SETTER(SetCursor, cursor_, kLook)
LV_SETTER(SetZIndex, z_index_, kLook)
LV_SETTER(SetDragSource, drag_source_, kLook)
LV_SETTER(SetAcceptsDrops, accepts_drops_, kLook)
LV_SETTER(SetLocks, locks_, kLook)
#undef LV_SETTER

void Widget::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  Touch(kLook | kValue);
}

void Widget::SetBounds(int left, int top, int width, int height) {
  SetLeft(left);
  SetTop(top);
  SetWidth(width);
  SetHeight(height);
}

void Widget::SetStyle(std::shared_ptr<const NamedStyle> style) {
  if (style_ == style) return;
  style_ = std::move(style);
  Touch(StylesElement() ? kLook : kLook | kContent);
}

void Widget::SetHelpTag(std::string text) {
  if (help_tag_ == text) return;
  help_tag_ = std::move(text);
  Touch(kLook);
}

bool Widget::VisibleOnPage() const {
  for (const Widget* w = this; w; w = w->parent_)
    if (!w->visible_) return false;
  return true;
}

void Widget::SetFocus() {
  if (!closed_ && !session_life_.expired()) session_->AddCommand({{"focus", id_}});
}

void Widget::OpenNow() {
  if (opened_) return;
  live_ = opened_ = true;
  try {
    Open();
  } catch (...) {
    if (!session_life_.expired()) session_->ReportError(std::current_exception());
  }
}

void Widget::MarkClosed() {
  closed_ = true;
  dirty_ = 0;
}

void Widget::ParentFrame(int& w, int& h) const {
  if (frame_) {
    std::tie(w, h) = *frame_;
    return;
  }
  w = parent_ ? parent_->design_w_ : 0;
  h = parent_ ? parent_->design_h_ : 0;
}

std::string Widget::Css() const {
  std::string css;
  AppendCss(css);
  return css;
}

void Widget::AppendCss(std::string& css) const {
  PlacementText placement;
  AddPlacement(placement);
  placement.AppendTo(css);
  if (!visible_) Put(css, "display:none;");
  AddCss(css);
}

void Widget::AddPlacement(PlacementText& text) const {
  if (parent_) {
    int pw, ph;
    ParentFrame(pw, ph);
    if (Has(locks_, Lock::Centred))
      text << "left:calc(50% + " << left_ - pw / 2 << "px);width:" << width_ << "px;";
    else if (Has(locks_, Lock::Left | Lock::Right))
      text << "left:" << left_ << "px;right:" << pw - left_ - width_ << "px;";
    else if (Has(locks_, Lock::Right))
      text << "right:" << pw - left_ - width_ << "px;width:" << width_ << "px;";
    else
      text << "left:" << left_ << "px;width:" << width_ << "px;";
    if (Has(locks_, Lock::Top | Lock::Bottom))
      text << "top:" << top_ << "px;bottom:" << ph - top_ - height_ << "px;";
    else if (Has(locks_, Lock::Bottom))
      text << "bottom:" << ph - top_ - height_ << "px;height:" << height_ << "px;";
    else
      text << "top:" << top_ << "px;height:" << height_ << "px;";
  }
  if (z_index_ != 0) text << "z-index:" << z_index_ << ";";
}

std::string Widget::Classes() const {
  std::string cls = std::string("lv ") + Kind();
  if (style_ && StylesElement()) cls += " " + style_->Name();
  if (!enabled_) cls += " lv-disabled";
  if (const char* c = CursorClass(cursor_)) cls += std::string(" ") + c;
  return cls;
}

void Widget::CollectEventCodes(std::string& codes) const {
  if (MouseDown) Put(codes, " md");
  if (MouseUp) Put(codes, " mu");
  if (Shown) Put(codes, " sh");
  if (GotFocus) Put(codes, " gf");
  if (DropObject && accepts_drops_) Put(codes, " dr");
  AddEventCodes(codes);
}

std::string Widget::EventCodes() const {
  std::string codes;
  CollectEventCodes(codes);
  return codes.empty() ? codes : codes.substr(1);
}

std::vector<Attribute> Widget::Attributes() const {
  std::vector<Attribute> attrs;
  CollectAttributes(attrs);
  return attrs;
}

void Widget::CollectAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"title", help_tag_.empty() ? std::nullopt : std::optional(help_tag_)});
  std::string codes = EventCodes();
  attrs.push_back({"data-ev", codes.empty() ? std::nullopt : std::optional(std::move(codes))});
  attrs.push_back({"draggable", drag_source_ ? std::optional<std::string>("true") : std::nullopt});
  AddAttributes(attrs);
}

void Widget::Render(std::string& out) const {
  // Scratch space per thread for the event codes and the kind's own attributes: a page of rows
  // renders thousands of widgets, and each is done with them before its children render. The
  // start of the element goes in two pieces made on the stack, the rest straight out.
  thread_local std::string codes;
  thread_local std::vector<Attribute> attrs;
  ShortText<64> head;  // tag, id and kind: 8, 21 and 13 at most
  head << "<" << std::string_view(Tag()) << " id='" << id_ << "' class='lv "
       << std::string_view(Kind());
  head.AppendTo(out);
  if (style_ && StylesElement()) {
    out += ' ';
    AppendEscaped(out, style_->Name());
  }
  ShortText<32> classes_end;
  if (!enabled_) classes_end << " lv-disabled";
  if (const char* c = CursorClass(cursor_)) classes_end << " " << std::string_view(c);
  classes_end << "' style='";
  classes_end.AppendTo(out);
  AppendCss(out);
  codes.clear();
  CollectEventCodes(codes);
  if (!codes.empty()) {
    Put(out, "' data-ev='");
    out.append(codes, 1);
  }
  out += '\'';
  if (drag_source_) Put(out, " draggable='true'");
  if (!help_tag_.empty()) {
    Put(out, " title='");
    AppendEscapedText(out, help_tag_);
    out += '\'';
  }
  attrs.clear();
  AddAttributes(attrs);
  for (const auto& a : attrs) {
    if (!a.value) continue;
    out += ' ';
    out += a.name;
    if (a.value->empty()) continue;  // the bare name: the same empty value, shorter
    Put(out, "='");
    AppendEscapedText(out, *a.value);
    out += '\'';
  }
  out += '>';
  if (IsVoidElement()) return;
  RenderContent(out);
  Put(out, "</");
  out += Tag();
  out += '>';
}

std::string Widget::RenderHtml() const {
  // Room for as much as the last widget rendered on this thread took: the rows of a list render
  // one after another at much the same size, and growing each step by step copied it over and
  // over. A whole page is no guess for the next row.
  constexpr std::size_t kMostGuessed = 64 * 1024;
  thread_local std::size_t last_size = 0;
  std::string html;
  html.reserve(std::min(last_size + last_size / 8, kMostGuessed));
  Render(html);
  last_size = html.size();
  return html;
}

// --- Container ---

Container::Container(Container* parent) : Widget(parent), building_(!parent || parent->building_) {
  if (building_) live_ = false;
}

Container::~Container() {
  for (Widget* child : children_) child->parent_ = nullptr;
  children_.clear();
}

void Container::AddChild(Widget* child) {
  // A view has some controls: room for several at once instead of growing one by one.
  if (children_.empty()) children_.reserve(8);
  children_.push_back(child);
  if (rendered_ && !Closed() && !session_life_.expired()) GetSession().NoteAdded(child);
}

namespace {
// The place of `item` in `items`, looked for from both ends at once: a list's rows are closed
// from the first, a closing container's from the last, and both must not cost the whole list.
template <class Items, class Is>
typename Items::iterator FindFromBothEnds(Items& items, Is is) {
  auto front = items.begin();
  auto back = items.end();
  while (front != back) {
    if (is(*front)) return front;
    --back;
    if (is(*back)) return back;
    ++front;
  }
  return items.end();
}
}  // namespace

void Container::RemoveChild(Widget* child) {
  const auto it = FindFromBothEnds(children_, [child](const Widget* w) { return w == child; });
  if (it != children_.end()) children_.erase(it);
}

void Container::SetDesignSize(int width, int height) {
  design_w_ = width;
  design_h_ = height;
  SetWidth(width);
  SetHeight(height);
  Touch(kLook);
}

void Container::SetScrollBars(bool v) {
  if (scroll_ == v) return;
  scroll_ = v;
  Touch(kLook);
}

void Container::SetMinimumSize(int width, int height) {
  min_w_ = width;
  min_h_ = height;
  Touch(kLook);
}

void Container::EmbedWithin(Container& parent, int left, int top, int width, int height) {
  if (Parent() || Closed()) throw std::logic_error("container is embedded already or closed");
  auto self = shared_from_this();  // throws when not held by a shared_ptr
  RunOpenPass();
  SetBounds(left, top, width, height);
  // The caller measured the rectangle in the parent's present size: a parent embedded larger
  // than it was designed would otherwise push this one's right and bottom edges outside it.
  frame_.emplace(parent.Width(), parent.Height());
  parent_ = &parent;
  parent.embedded_.push_back(self);
  parent.AddChild(this);
  OpenNow();
}

void Container::RunOpenPass() {
  // Open handlers may make controls in this container: those wait too and are taken next round.
  for (;;) {
    const auto first =
        std::find_if(children_.begin(), children_.end(), [](Widget* w) { return !w->live_; });
    if (first == children_.end()) break;
    std::vector<std::pair<Widget*, std::uint64_t>> waiting;
    waiting.reserve(children_.end() - first);
    for (auto it = first; it != children_.end(); ++it)
      if (!(*it)->live_) waiting.emplace_back(*it, (*it)->number_);
    // Stable, by stacking order: an insertion sort, as a view has a few dozen controls at most
    // and the library's stable sort takes a buffer from the heap.
    for (std::size_t i = 1; i < waiting.size(); ++i)
      for (std::size_t j = i; j > 0 && waiting[j].first->z_index_ < waiting[j - 1].first->z_index_;
           --j)
        std::swap(waiting[j], waiting[j - 1]);
    for (const auto& [child, number] : waiting) {
      // A handler earlier in the pass may have destroyed a control it made.
      const bool held = std::find(children_.begin(), children_.end(), child) != children_.end();
      if (held && child->number_ == number) child->OpenNow();
    }
  }
  building_ = false;
  live_ = true;
}

void Container::OpenNow() {
  RunOpenPass();
  Widget::OpenNow();
}

void Container::Close() {
  if (Closed() || closing_) return;
  closing_ = true;
  auto self = weak_from_this().lock();  // keeps this alive while it is taken off its parent
  struct Detach {
    Container* c;
    ~Detach() {
      if (c->rendered_ && !c->session_life_.expired()) c->GetSession().NoteRemoved(c);
      std::vector<Widget*> stack;
      stack.reserve(16);
      stack.push_back(c);
      while (!stack.empty()) {
        Widget* w = stack.back();
        stack.pop_back();
        w->MarkClosed();
        if (w->IsContainer())
          for (Widget* k : static_cast<Container*>(w)->children_) stack.push_back(k);
      }
      if (Container* p = c->Parent()) {
        auto keep = c->weak_from_this().lock();
        c->parent_ = nullptr;
        p->RemoveChild(c);
        Container* me = c;
        const auto held =
            FindFromBothEnds(p->embedded_, [me](const auto& e) { return e.get() == me; });
        if (held != p->embedded_.end()) p->embedded_.erase(held);
      }
    }
  } detach{this};
  auto embedded = embedded_;
  for (auto it = embedded.rbegin(); it != embedded.rend(); ++it) (*it)->Close();
  CloseEvent();
}

void Container::AddCss(std::string& css) const {
  if (scroll_) css += "overflow:auto;";
  if (min_w_ > 0) css += "min-width:" + Px(min_w_) + ";";
  if (min_h_ > 0) css += "min-height:" + Px(min_h_) + ";";
}

void Container::RenderContent(std::string& out) const {
  for (const Widget* child : children_) child->Render(out);
}

// --- Page ---

Page::Page() : Container(nullptr) {
  SetDesignSize(1200, 700);
}

void Page::SetTitle(std::string title) {
  title_ = std::move(title);
  GetSession().AddCommand({{"title", title_}});
}

void Page::AddCss(std::string& css) const {
  css += "left:0;top:0;right:0;bottom:0;";
  Container::AddCss(css);
}

// --- Dialog ---

Dialog::Dialog(Container* parent) : Container(parent) {
  SetVisible(false);
}

void Dialog::Show() {
  if (!Closed()) GetSession().RaiseDialog(this);
  SetVisible(true);
}

void Dialog::Hide() {
  if (!Visible()) return;
  SetVisible(false);
  Dismissed();
}

void Dialog::AddPlacement(PlacementText& css) const {
  // The element is the backdrop; the sheet inside takes the dialog's size.
  css << "position:fixed;left:0;top:0;right:0;bottom:0;z-index:1000;";
}

void Dialog::AddCss(std::string& css) const {
  css += "--sheet-w:" + Px(Width()) + ";--sheet-h:" + Px(Height()) + ";";
}

void Dialog::RenderContent(std::string& out) const {
  out += "<div class='lv-sheet";
  if (Style()) {
    out += ' ';
    AppendEscaped(out, Style()->Name());
  }
  out += "' data-kids>";
  Container::RenderContent(out);
  out += "</div>";
}

}  // namespace ui
