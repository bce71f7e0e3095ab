/*
 * Keeps one browser session's page and widgets, runs the browser's events on them and collects
 * what the browser must be told. HandleEvent applies the carried values, then dispatches the
 * event; widgets changed on the way are noted in lists that TakeChanges drains into one JSON
 * object, while RenderPage gives the whole page afresh. The lists hold widget numbers, not
 * pointers, so a widget destroyed in between is simply not found. Code run for a session needs a
 * Scope, which makes it the thread's current one.
 */
#include "ui/session.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "ui/html.h"
#include "ui/web_file.h"

namespace ui {

namespace {
thread_local Session* current_session = nullptr;

// An operation for the browser, its members built in place: the library's initializer lists
// copy each member through temporary arrays, and a list of rows sends thousands of operations.
nlohmann::json Op(const char* key, nlohmann::json value) {
  nlohmann::json op(nlohmann::json::value_t::object);
  op.get_ref<nlohmann::json::object_t&>().emplace(key, std::move(value));
  return op;
}
// The keys must differ: emplace keeps the first value of a repeated key.
nlohmann::json Op(const char* key, nlohmann::json value, const char* key2, nlohmann::json value2) {
  nlohmann::json op = Op(key, std::move(value));
  op.get_ref<nlohmann::json::object_t&>().emplace(key2, std::move(value2));
  return op;
}
}  // namespace

bool IsUserEvent(std::string_view type) {
  return type != "sh" && type != "tick" && type != "loc" && type != "locfail";
}

Session* Session::Current() {
  return current_session;
}

// Scopes nest: each restores the session it found, so they must end on the same thread in reverse
// order.
Session::Scope::Scope(Session* session) : previous_(current_session) {
  current_session = session;
}
Session::Scope::~Scope() {
  current_session = previous_;
}

Session::Session() : identifier_(RandomToken(16)), page_token_(RandomToken(16)) {}

Session::~Session() {
  // The page is destroyed here in the body, while the other members still exist and Current()
  // gives this session.
  Scope scope(this);
  page_.reset();
}

Page& Session::GetPage() {
  if (!page_) {
    Scope scope(this);
    page_ = DefaultPage();
    if (!page_) throw std::logic_error("a session needs a page");
    // page_ is already set, so code run by the opening that calls GetPage gets this page, not a
    // second one.
    page_->OpenNow();
  }
  return *page_;
}

void Session::MsgBox(const std::string& text) {
  AddCommand({{"msg", text}});
}

void MsgBox(const std::string& text) {
  if (Session* s = Session::Current()) s->MsgBox(text);
}

void Session::GoToURL(const std::string& url) {
  if (IsSafeUrl(url)) AddCommand({{"url", url}});
}

void Session::ExecuteJavaScript(const std::string& script) {
  AddCommand({{"js", script}});
}

void Session::MoveToLogin(std::string login, ResponseCookie cookie) {
  login_ = std::move(login);
  cookies_.push_back(std::move(cookie));
}

void Session::Quit() {
  End();
}

Widget* Session::FindWidget(std::string_view id) const {
  if (id.size() < 2 || id[0] != 'w') return nullptr;
  std::uint64_t number = 0;
  for (char c : id.substr(1)) {
    // The limit is tested before multiplying, so a long digit string is refused and cannot wrap
    // round to another widget's number.
    if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) return nullptr;
    number = number * 10 + (c - '0');
  }
  const std::size_t slot = SlotOf(number);
  return slot == widgets_.size() ? nullptr : widgets_[slot].second;
}

// The binary search relies on widgets_ being sorted by number. The size of the vector means not
// found.
std::size_t Session::SlotOf(std::uint64_t number) const {
  const auto it =
      std::lower_bound(widgets_.begin(), widgets_.end(), number,
                       [](const auto& slot, std::uint64_t n) { return slot.first < n; });
  return it != widgets_.end() && it->first == number ? it - widgets_.begin() : widgets_.size();
}

// Only a weak reference is kept, so the caller must keep the file alive until it is fetched.
// Entries whose file has gone are swept out at each call.
std::string Session::FileURL(const std::shared_ptr<WebFile>& file) {
  std::erase_if(files_, [](const auto& f) { return f.second.expired(); });
  std::string token = RandomToken(16);
  files_[token] = file;
  return "/ui/file/" + token;
}

std::shared_ptr<WebFile> Session::TakeFile(const std::string& token) {
  // Extracting removes the entry, so a token works once. An unknown token and a vanished file both
  // give null.
  auto node = files_.extract(token);
  return node ? node.mapped().lock() : nullptr;
}

void Session::Register(Widget* widget) {
  widget->number_ = next_number_++;
  // A 64-bit number has at most 20 digits, so with the letter 21 of the 24 places are used.
  char id[24] = "w";
  widget->id_.assign(id, std::to_chars(id + 1, id + sizeof id, widget->number_).ptr);
  widgets_.emplace_back(widget->number_, widget);  // numbers only grow
}

void Session::Unregister(Widget* widget) {
  std::erase(dialogs_, widget);
  const std::size_t slot = SlotOf(widget->number_);
  if (slot == widgets_.size() || !widgets_[slot].second) return;
  // The slot is emptied, not erased, which keeps the order and spares moving the rest. Compaction
  // waits for more than 64 holes that are also over half the slots: with 100 slots the 65th hole
  // triggers it, with 1000 the 501st.
  widgets_[slot].second = nullptr;
  if (++holes_ > 64 && holes_ * 2 > widgets_.size()) {
    std::erase_if(widgets_, [](const auto& slot) { return !slot.second; });
    holes_ = 0;
  }
}

void Session::MarkDirty(Widget* widget) {
  dirty_.push_back(widget->number_);
}
void Session::NoteAdded(Widget* widget) {
  added_.push_back(widget->number_);
}
void Session::NoteRemoved(Widget* widget) {
  // Written at once, since the widget may be gone by the next TakeChanges. Removals therefore
  // precede additions and updates there.
  ops_.push_back(Op("rm", widget->id_));
}
void Session::AddCommand(nlohmann::json command) {
  if (!ended_) commands_.push_back(std::move(command));
}

void Session::RaiseDialog(Dialog* dialog) {
  // Erasing first keeps each dialog in the list once; the last is the topmost.
  std::erase(dialogs_, dialog);
  dialogs_.push_back(dialog);
}

const Dialog* Session::TopDialog() const {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
    if (!(*it)->closed_ && (*it)->VisibleOnPage()) return *it;
  return nullptr;
}

bool Session::Reachable(const Widget* widget) const {
  const Dialog* top = TopDialog();
  if (!top) return true;
  for (const Widget* w = widget; w; w = w->parent_)
    if (w == top) return true;
  return false;
}

// Called once a widget's markup is made: that markup already carries the pending changes, so they
// are dropped, and the value in it is remembered as the one the browser shows.
void Session::MarkTreeRendered(Widget* widget) {
  widget->rendered_ = true;
  widget->dirty_ = 0;
  widget->TakeRowUpdates(nullptr);
  if (widget->HasValue()) widget->browser_value_ = widget->ValueForRender();
  if (widget->IsContainer())
    for (Widget* child : static_cast<Container*>(widget)->children_) MarkTreeRendered(child);
}

std::string Session::RenderPage() {
  Page& page = GetPage();
  std::string html = page.RenderHtml();
  MarkTreeRendered(&page);
  added_.clear();
  dirty_.clear();
  return html;
}

nlohmann::json Session::TakeChanges() {
  nlohmann::json ops = std::move(ops_);
  ops_ = nlohmann::json::array();
  auto find = [this](std::uint64_t n) -> Widget* {
    const std::size_t slot = SlotOf(n);
    return slot == widgets_.size() ? nullptr : widgets_[slot].second;
  };
  // Widgets added one after another to one container go as one piece of markup: a list of a
  // thousand rows is one operation, not a thousand objects to build, write and free.
  std::string* adding_to = nullptr;  // the markup of the last operation, when it is an add
  const Container* adding_into = nullptr;
  for (auto n : added_) {
    Widget* w = find(n);
    // A child added along with its container is skipped: either the container's markup has already
    // included it, or its parent is not rendered yet and will bring it along.
    if (!w || w->closed_ || w->rendered_ || !w->parent_ || !w->parent_->rendered_) continue;
    if (adding_to && adding_into == w->parent_) {
      w->Render(*adding_to);
    } else {
      ops.push_back(Op("add", w->parent_->id_, "html", w->RenderHtml()));
      // The pointer leads into the last element of ops. The next push_back in this loop replaces
      // it at once, so it is not used after the vector may have moved.
      adding_to = &ops.back()["html"].get_ref<std::string&>();
      adding_into = w->parent_;
    }
    MarkTreeRendered(w);
  }
  added_.clear();
  // Told in the order the widgets were made, each once.
  auto dirty = std::move(dirty_);
  // Widgets marked during the loop below land in the emptied list and go out with the next call.
  dirty_.clear();
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  for (auto n : dirty) {
    Widget* w = find(n);
    if (!w || w->closed_ || !w->rendered_) continue;
    unsigned bits = w->dirty_;
    w->dirty_ = 0;
    if (bits & kLook) {
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& a : w->Attributes())
        attrs[a.name] = a.value ? nlohmann::json(*a.value) : nlohmann::json(nullptr);
      ops.push_back({{"id", w->id_}, {"css", w->Css()}, {"cls", w->Classes()}, {"attrs", attrs}});
    }
    if (bits & (kRows | kContent)) {
      std::vector<RowUpdate> rows;
      // When the whole content is sent anyway, the row updates are discarded.
      w->TakeRowUpdates(bits & kContent ? nullptr : &rows);
      if (!rows.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (auto& r : rows) list.push_back({r.row, std::move(r.html)});
        ops.push_back({{"id", w->id_}, {"rows", std::move(list)}});
      }
    }
    if (bits & kContent) {
      std::string html;
      w->RenderContent(html);
      if (w->IsContainer())
        for (Widget* child : static_cast<Container*>(w)->children_) MarkTreeRendered(child);
      ops.push_back(Op("id", w->id_, "html", std::move(html)));
    }
    if ((bits & kValue) && w->HasValue() && w->visible_) {
      std::string value = w->ValueText();
      // A value goes out only when it differs from what the browser shows. If "007" was typed and
      // the widget now holds "7", "7" is sent; an unchanged "007" is not echoed.
      if (w->browser_value_ != value) {
        ops.push_back({{"id", w->id_}, {"val", value}});
        w->browser_value_ = value;
      }
    }
  }
  nlohmann::json out = {{"ops", std::move(ops)}, {"cmds", std::move(commands_)}};
  commands_ = nlohmann::json::array();
  if (ended_) out["gone"] = true;
  return out;
}

void Session::HandleEvent(const std::map<std::string, std::string>& values,
                          const BrowserEvent& event) {
  if (ended_) return;
  Scope scope(this);
  try {
    // Values come before the event, so its handler sees the fields as the person left them. An
    // exception in either step skips the rest and ends the session.
    for (const auto& [id, value] : values) ApplyValue(id, value);
    Dispatch(event);
  } catch (...) {
    RaiseUnhandled(std::current_exception());
  }
  EndIfFailed();
}

void Session::ReportError(std::exception_ptr error) {
  // Only marks the failure; the session ends later in EndIfFailed or at once in RaiseUnhandled.
  // Whatever UnhandledException throws is swallowed.
  failed_ = true;
  try {
    UnhandledException(error);
  } catch (...) {
  }
}

void Session::RaiseUnhandled(std::exception_ptr error) {
  ReportError(error);
  End();
}

void Session::EndIfFailed() {
  if (failed_) End();
}

void Session::ApplyValue(const std::string& id, const std::string& value) {
  Widget* w = FindWidget(id);
  // The browser's word is not enough: values for closed, disabled, hidden or dialog-covered
  // widgets are ignored.
  if (!w || w->closed_ || !w->HasValue() || !w->enabled_ || !w->VisibleOnPage() || !Reachable(w))
    return;
  w->browser_value_ = value;
  w->SetValueFromBrowser(value);
}

void Session::Dispatch(const BrowserEvent& ev) {
  Widget* w = FindWidget(ev.target);
  if (!w || w->closed_ || !w->VisibleOnPage()) return;
  // A shown dialog takes the person's input: their events for controls behind it are refused.
  if (IsUserEvent(ev.type) && ev.type != "upload" && !Reachable(w)) return;
  // The handler may close the container it belongs to: keep the chain alive until it returns.
  std::vector<std::shared_ptr<Container>> keep;
  // Containers not owned by a shared_ptr give null here and are passed over.
  for (Widget* p = w; p; p = p->parent_)
    if (p->IsContainer())
      if (auto held = static_cast<Container*>(p)->weak_from_this().lock()) keep.push_back(held);

  MouseArgs mouse{ev.x, ev.y};
  if (ev.type == "md") {
    pressed_ = w->id_;
    // The press goes to the nearest widget up the chain that has a handler, and to no other.
    for (Widget* p = w; p; p = p->parent_)
      if (p->MouseDown) return p->MouseDown(mouse);
    return;
  }
  if (ev.type == "mu") {
    // A release counts only on the widget that was pressed. The memory is cleared either way, so a
    // second release without a press is refused.
    bool paired = pressed_ == w->id_;
    pressed_.clear();
    if (!paired) return;
    for (Widget* p = w; p; p = p->parent_)
      if (p->MouseUp) return p->MouseUp(mouse);
    return;
  }
  if (ev.type == "sh") return w->Shown();
  // The events handled above reach a disabled widget too; those below do not.
  if (!w->enabled_) return;
  if (ev.type == "gf") return w->GotFocus();
  if (ev.type == "dr") {
    if (!w->accepts_drops_) return;
    Widget* source = FindWidget(ev.source);
    // An unusable source becomes null, and the target is still told of the drop.
    if (source && (source->closed_ || !source->drag_source_)) source = nullptr;
    return w->DropObject(source);
  }
  if (ev.type == "ch") return;  // the carried values did it
  w->Dispatch(ev);
}

void Session::End() {
  // ending_ stops re-entry when Ending or Close leads back here. The two have separate try blocks,
  // so a failure in one does not skip the other. The page is closed but not destroyed, because a
  // handler inside it may be what called Quit.
  if (ended_ || ending_) return;
  ending_ = true;
  Scope scope(this);
  try {
    Ending();
  } catch (...) {
  }
  try {
    if (page_) page_->Close();
  } catch (...) {
  }
  ended_ = true;
  files_.clear();
  commands_ = nlohmann::json::array();
  ops_ = nlohmann::json::array();
}

}  // namespace ui
