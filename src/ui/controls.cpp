/*
 * Stores the state of the controls, renders it as HTML and takes in what the browser reports. A
 * setter typically goes through Assign and, on a real change, calls Touch with the aspect that
 * changed (kLook, kContent, kValue or kRows); value setters then raise their change event. The
 * render methods are const and append to strings or attribute lists passed in by the caller.
 * Browser input arrives through SetValueFromBrowser or Dispatch, which reuse the public setters,
 * so range checks and change events work the same as for a value set from code. Dispatch returns
 * false for an event the control does not take.
 */
#include "ui/controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/ignoring_case.h"
#include "ui/html.h"
#include "ui/session.h"
#include "ui/short_text.h"

namespace ui {

namespace {
// HTML reads a boolean attribute as on by its mere presence, whatever its value, so "off" has to
// be no value at all and "on" an empty one.
std::optional<std::string> Flag(bool on) {
  return on ? std::optional<std::string>("") : std::nullopt;
}

void Put(std::string& out, std::string_view text) {
  AppendEscapedText(out, text);
}

// The whole text must be one number in int range: "12" passes; "", " 12", "+12" and "12px" fail.
// After "12px" `value` already holds 12, so a caller must go by the result and not by `value`.
bool ParseInt(const std::string& text, int& value) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Digits only, without a leading '#'. Rectangle puts its colours into CSS unescaped and relies on
// this check. The lambda takes unsigned char because isxdigit is undefined for negative values.
bool IsHexColour(const std::string& c) {
  return (c.size() == 6 || c.size() == 8) &&
         std::all_of(c.begin(), c.end(), [](unsigned char ch) { return std::isxdigit(ch); });
}

// Tells the caller whether anything changed, which decides on Touch and on change events. This
// also ends recursion: a change handler that sets the same value again gets false here.
template <class T>
bool Assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

// The row among `count` whose `value_of` matches `wanted`, -1 when none.
template <class ValueOf>
int FindMatchingRow(int count, ValueOf value_of, std::string_view wanted, RowMatch match) {
  // With `last` the scan runs on and later matches overwrite `found`: for rows a, b, a and wanted
  // "a" the result is 0 normally and 2 with `last`.
  int found = -1;
  for (int row = 0; row < count; ++row) {
    const std::string value = value_of(row);
    if (match.ignoring_case ? platform::EqualsIgnoringCase(value, wanted) : value == wanted) {
      found = row;
      if (!match.last) break;
    }
  }
  return found;
}

template <class Control>
bool SelectFound(Control& control, int row) {
  // Passing -1 on to SetListIndex would clear the selection, so a failed search stops here. True
  // means that a row matched, even if it was selected already.
  if (row < 0) return false;
  control.SetListIndex(row);
  return true;
}
}  // namespace

// --- Label ---

void Label::SetText(std::string text) {
  if (Assign(text_, std::move(text))) Touch(kContent);
}

void Label::SetTextAlign(Align a) {
  if (Assign(align_, a)) Touch(kLook);
}

void Label::AddCss(std::string& css) const {
  // Indexed by Align, so the order must follow that enum. Default has no name and adds no rule.
  static const char* names[] = {nullptr, "left", "center", "right"};
  if (const char* n = names[static_cast<int>(align_)]) css += std::string("text-align:") + n + ";";
}

void Label::RenderContent(std::string& out) const {
  Put(out, text_);
}

// --- Button ---

void Button::SetCaption(std::string caption) {
  if (Assign(caption_, std::move(caption))) Touch(kContent);
}

void Button::SetCancel(bool v) {
  if (Assign(cancel_, v)) Touch(kLook);
}

void Button::AddAttributes(std::vector<Attribute>& attrs) const {
  // A button without a type submits the form it stands in.
  attrs.push_back({"type", "button"});
  attrs.push_back({"disabled", Flag(!Enabled())});
  attrs.push_back({"data-cancel", Flag(cancel_)});
}

// The code is left out while Action tests false. Codes are appended one after another, so each
// brings its own leading space.
void Button::AddEventCodes(std::string& codes) const {
  if (Action) codes += " ac";
}

void Button::RenderContent(std::string& out) const {
  Put(out, caption_);
}

bool Button::Dispatch(const BrowserEvent& ev) {
  if (ev.type != "ac") return false;
  Action();
  return true;
}

// --- Text entry ---

void TextEntry::SetText(std::string text) {
  // The text is stored before TextChanged runs, so a handler reads the new one from Text() and may
  // itself call SetText.
  if (!Assign(text_, std::move(text))) return;
  Touch(kValue);
  TextChanged();
}

void TextEntry::SetReadOnly(bool v) {
  if (Assign(read_only_, v)) Touch(kLook);
}

void TextEntry::SetHint(std::string hint) {
  if (Assign(hint_, std::move(hint))) Touch(kLook);
}

void TextEntry::AddAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"data-v", ""});
  attrs.push_back({"readonly", Flag(read_only_ || !Enabled())});
  attrs.push_back({"placeholder", hint_.empty() ? std::nullopt : std::optional(hint_)});
  // 2048 for a TextField, 16384 for a TextArea. The browser applies the limit to typing; SetText
  // does not shorten a longer text.
  attrs.push_back({"maxlength", std::to_string(MaxLength())});
}

void TextEntry::AddEventCodes(std::string& codes) const {
  if (TextChanged) codes += " ch";
  if (KeyPressed) codes += " key";
}

bool TextEntry::Dispatch(const BrowserEvent& ev) {
  if (ev.type != "key" || read_only_) return false;
  KeyPressed(ev.key);
  return true;
}

void TextField::SetFieldType(Type t) {
  if (Assign(type_, t)) Touch(kLook);
}

void TextField::AddAttributes(std::vector<Attribute>& attrs) const {
  // An override replaces the base version, so without this call a text field would lose its
  // readonly, placeholder and maxlength attributes.
  TextEntry::AddAttributes(attrs);
  static const char* types[] = {"text", "password", "number", "email"};
  attrs.push_back({"type", types[static_cast<int>(type_)]});
  // A browser must not fill a stored login into a password field of a settings view.
  attrs.push_back({"autocomplete", type_ == Type::Password ? "new-password" : "off"});
  // An input element has no content, so its text goes into an attribute; a TextArea writes the
  // same value between its tags instead.
  attrs.push_back({"value", ValueForRender()});
}

void TextArea::RenderContent(std::string& out) const {
  if (auto v = ValueForRender()) Put(out, *v);
}

// --- CheckBox ---

void CheckBox::SetCaption(std::string caption) {
  if (Assign(caption_, std::move(caption))) Touch(kContent);
}

void CheckBox::SetValue(bool v) {
  if (!Assign(value_, v)) return;
  Touch(kValue);
  ValueChanged();
}

void CheckBox::AddAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"data-v", ""});
}

void CheckBox::AddEventCodes(std::string& codes) const {
  if (ValueChanged) codes += " ch";
}

void CheckBox::RenderContent(std::string& out) const {
  // The control's own element is a label (see Tag), so a click on the caption toggles the box
  // inside it. A label cannot be disabled, hence the attribute on the inner input.
  out += "<input type='checkbox'";
  if (value_) out += " checked";
  if (!Enabled()) out += " disabled";
  out += "><span>";
  Put(out, caption_);
  out += "</span>";
}

// --- PopupMenu ---

void PopupMenu::AddRow(std::string text, std::string tag) {
  rows_.push_back({std::move(text), std::move(tag)});
  TouchRows();
}

void PopupMenu::RemoveRow(int index) {
  if (index < 0 || index >= RowCount()) return;
  rows_.erase(rows_.begin() + index);
  TouchRows();
  // Removing the selected row clears the selection and raises the event. Removing an earlier one
  // only shifts the index: with row 2 selected, removing row 0 leaves index 1 on the same row, and
  // no event is raised.
  if (index_ == index) {
    index_ = -1;
    SelectionChanged();
  } else if (index_ > index) {
    --index_;
  }
}

void PopupMenu::DeleteAllRows() {
  if (rows_.empty()) return;
  rows_.clear();
  TouchRows();
  if (index_ != -1) {
    index_ = -1;
    SelectionChanged();
  }
}

std::string PopupMenu::List(int index) const {
  // Text() relies on the range check: with no selection it asks for row -1 and gets "".
  return index >= 0 && index < RowCount() ? rows_[index].text : "";
}

std::string PopupMenu::RowTag(int index) const {
  return index >= 0 && index < RowCount() ? rows_[index].tag : "";
}

// No Touch is needed, since tags are not rendered; the browser knows a row by its index.
void PopupMenu::SetRowTag(int index, std::string tag) {
  if (index >= 0 && index < RowCount()) rows_[index].tag = std::move(tag);
}

void PopupMenu::SetListIndex(int index) {
  // Folding bad indexes into -1 leaves one single value for "no selection", so going from -1 to,
  // say, 99 in a list of three counts as no change.
  if (index < 0 || index >= RowCount()) index = -1;
  if (!Assign(index_, index)) return;
  Touch(kValue);
  SelectionChanged();
}

int PopupMenu::FindRowTag(std::string_view tag, RowMatch match) const {
  return FindMatchingRow(
      RowCount(), [this](int row) { return RowTag(row); }, tag, match);
}

int PopupMenu::FindRowText(std::string_view text, RowMatch match) const {
  return FindMatchingRow(
      RowCount(), [this](int row) { return List(row); }, text, match);
}

bool PopupMenu::SelectRowTag(std::string_view tag, RowMatch match) {
  return SelectFound(*this, FindRowTag(tag, match));
}

bool PopupMenu::SelectRowText(std::string_view text, RowMatch match) {
  return SelectFound(*this, FindRowText(text, match));
}

void PopupMenu::SetValueFromBrowser(const std::string& v) {
  // Set only when ParseInt succeeds. Text that is no number is ignored, while a number outside the
  // rows clears the selection through SetListIndex.
  int index;
  if (ParseInt(v, index)) SetListIndex(index);
}

void PopupMenu::AddAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"data-v", ""});
  attrs.push_back({"disabled", Flag(!Enabled())});
  // With shared rows RenderContent writes no options, so no option can carry the selected mark.
  // The selection goes into data-sel instead, as -1 when ValueForRender gives nothing.
  const bool shares = SharesRows();
  attrs.push_back({"data-rows-of", shares ? std::optional(rows_source_->Id()) : std::nullopt});
  const auto shown = ValueForRender();
  attrs.push_back(
      {"data-sel", shares ? std::optional(shown ? std::to_string(index_) : "-1") : std::nullopt});
}

// The source is kept as a plain pointer, not owned, and is read again at each rendering. Both
// aspects are touched because the attributes name the source and the options appear or vanish with
// it.
void PopupMenu::ShareRowsOf(const PopupMenu* source) {
  if (source == this) source = nullptr;
  if (rows_source_ == source) return;
  rows_source_ = source;
  Touch(kLook | kContent);
}

// Whether the rows are shared may change with them: the attributes that say so go too.
void PopupMenu::TouchRows() {
  Touch(kContent | kValue | (rows_source_ ? unsigned{kLook} : 0u));
}

// Worked out afresh on each call, by AddAttributes and RenderContent alike; the two must agree, or
// the popup would show no rows or send them twice. Only the texts are compared, since tags do not
// reach the browser. The size check has to come before the loop, which indexes both lists.
bool PopupMenu::SharesRows() const {
  const PopupMenu* source = rows_source_;
  if (!source || source->Closed() || source->Parent() != Parent() || source->Number() > Number() ||
      source->rows_.size() != rows_.size())
    return false;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (source->rows_[i].text != rows_[i].text) return false;
  return true;
}

void PopupMenu::AddEventCodes(std::string& codes) const {
  if (SelectionChanged) codes += " ch";
}

void PopupMenu::RenderContent(std::string& out) const {
  if (SharesRows()) return;
  auto shown = ValueForRender();
  for (int i = 0; i < RowCount(); ++i) {
    // A row is known by its index, which the browser reports.
    out += "<option";
    if (shown && i == index_) out += " selected";
    out += '>';
    Put(out, rows_[i].text);
    out += "</option>";
  }
}

// --- ListBox ---

ListBox::Row* ListBox::RowAt(int row) {
  // The pointer leads into rows_ and goes stale once rows are added or removed, so use it at once.
  // nullptr stands for a row outside the list, -1 included.
  return row >= 0 && row < RowCount() ? &rows_[row] : nullptr;
}
const ListBox::Row* ListBox::RowAt(int row) const {
  return row >= 0 && row < RowCount() ? &rows_[row] : nullptr;
}

void ListBox::SetColumnCount(int count) {
  // There is at least one column. Cells beyond the count stay stored and show up again when the
  // count grows.
  if (Assign(columns_, std::max(1, count))) Touch(kContent);
}

void ListBox::SetColumnWidths(std::string widths) {
  if (Assign(widths_, std::move(widths))) Touch(kContent);
}

void ListBox::SetHasHeading(bool v) {
  if (Assign(heading_, v)) Touch(kContent);
}

void ListBox::SetHeading(int column, std::string text) {
  if (column < 0) return;
  // Grows just far enough: SetHeading(3, ...) on an empty vector makes four headings, the first
  // three blank. A heading may be set before its column exists.
  if (static_cast<int>(headings_.size()) <= column) headings_.resize(column + 1);
  if (Assign(headings_[column], std::move(text))) Touch(kContent);
}

void ListBox::SetMinimumRowHeight(int px) {
  if (Assign(min_row_height_, px)) Touch(kContent);
}

void ListBox::SetAlternateRows(bool v) {
  if (Assign(alternate_, v)) Touch(kContent);
}

void ListBox::AddRow(std::vector<std::string> cells) {
  Row row;
  row.cells = std::move(cells);
  rows_.push_back(std::move(row));
  TouchRow(RowCount() - 1);  // the browser appends a row it does not have yet
}

void ListBox::TouchRow(int row) {
  changed_rows_.insert(row);
  // Most of the table changed (a fill): one table is lighter for the browser than many rows.
  const auto changed = static_cast<int>(changed_rows_.size());
  // With 40 changed rows, a list of 70 is sent whole (80 > 70) and a list of 100 row by row. Up to
  // 32 changed rows go singly however short the list is.
  Touch(changed > 32 && changed * 2 > RowCount() ? kContent : kRows);
}

// With a null `out` the pending rows are just forgotten.
void ListBox::TakeRowUpdates(std::vector<RowUpdate>* out) {
  if (out)
    for (int r : changed_rows_) {
      // The set can still hold indexes from before rows were removed. It is sorted, so the first
      // one past the end means the rest are too.
      if (r >= RowCount()) break;
      std::string html;
      RenderRow(html, r);
      out->push_back({r, std::move(html)});
    }
  changed_rows_.clear();
}

void ListBox::RemoveRow(int row) {
  if (!RowAt(row)) return;
  rows_.erase(rows_.begin() + row);
  // Later rows move up and their data-row numbers change, so sending single rows would not do.
  Touch(kContent);
  if (index_ == row) {
    index_ = -1;
    SelectionChanged();
  } else if (index_ > row) {
    --index_;
  }
}

void ListBox::DeleteAllRows() {
  if (rows_.empty()) return;
  rows_.clear();
  Touch(kContent);
  if (index_ != -1) {
    index_ = -1;
    SelectionChanged();
  }
}

std::string ListBox::Cell(int row, int column) const {
  const Row* r = RowAt(row);
  return r && column >= 0 && column < static_cast<int>(r->cells.size()) ? r->cells[column] : "";
}

void ListBox::SetCell(int row, int column, std::string text) {
  Row* r = RowAt(row);
  // Unlike AddRow, which keeps surplus cells, this ignores columns beyond the count: call
  // SetColumnCount first.
  if (!r || column < 0 || column >= columns_) return;
  if (static_cast<int>(r->cells.size()) <= column) r->cells.resize(column + 1);
  if (Assign(r->cells[column], std::move(text))) TouchRow(row);
}

void ListBox::SetCellPicture(int row, int column, std::string url) {
  Row* r = RowAt(row);
  if (!r || column < 0 || column >= columns_) return;
  // Pictures are held apart from the texts, so the cell's text comes back once its picture is set
  // to "".
  if (static_cast<int>(r->pictures.size()) <= column) r->pictures.resize(column + 1);
  if (Assign(r->pictures[column], std::move(url))) TouchRow(row);
}

std::string ListBox::RowTag(int row) const {
  const Row* r = RowAt(row);
  return r ? r->tag : "";
}

void ListBox::SetRowTag(int row, std::string tag) {
  if (Row* r = RowAt(row)) r->tag = std::move(tag);
}

void ListBox::SetListIndex(int row) {
  if (!RowAt(row)) row = -1;
  // Read before Assign overwrites it. Both the old and the new row need rendering, because the
  // selected class is part of a row's own HTML.
  const int previous = index_;
  if (!Assign(index_, row)) return;
  if (previous >= 0) TouchRow(previous);
  if (row >= 0) TouchRow(row);
  SelectionChanged();
}

int ListBox::FindRowTag(std::string_view tag, RowMatch match) const {
  return FindMatchingRow(
      RowCount(), [this](int row) { return RowTag(row); }, tag, match);
}

int ListBox::FindRowText(std::string_view text, RowMatch match, int column) const {
  return FindMatchingRow(
      RowCount(), [this, column](int row) { return Cell(row, column); }, text, match);
}

bool ListBox::SelectRowTag(std::string_view tag, RowMatch match) {
  return SelectFound(*this, FindRowTag(tag, match));
}

bool ListBox::SelectRowText(std::string_view text, RowMatch match, int column) {
  return SelectFound(*this, FindRowText(text, match, column));
}

void ListBox::AddCss(std::string& css) const {
  css += "overflow:auto;";
}

void ListBox::AddEventCodes(std::string& codes) const {
  // Sent even without a CellClick handler, since the click also selects the row.
  codes += " cell";
}

void ListBox::RenderContent(std::string& out) const {
  out += "<table class='lv-table'><colgroup>";
  size_t pos = 0;
  for (int c = 0; c < columns_; ++c) {
    std::string w;
    // After the last entry `pos` is one past the end, so further columns get an empty width. For
    // "48,*" and three columns it goes 0, 3, 5, and the third column finds nothing.
    if (pos <= widths_.size()) {
      auto end = widths_.find(',', pos);
      if (end == std::string::npos) end = widths_.size();
      w = widths_.substr(pos, end - pos);
      pos = end + 1;
    }
    w.erase(std::remove(w.begin(), w.end(), ' '), w.end());
    int px;
    // "48" gives pixels and "50%" a percentage. Anything else, such as "*" or an empty entry,
    // gives a plain col whose width the browser chooses.
    if (!w.empty() && w.back() == '%' && ParseInt(w.substr(0, w.size() - 1), px))
      out += "<col style='width:" + std::to_string(px) + "%'>";
    else if (ParseInt(w, px))
      out += "<col style='width:" + std::to_string(px) + "px'>";
    else
      out += "<col>";
  }
  out += "</colgroup>";
  if (heading_) {
    out += "<thead><tr>";
    for (int c = 0; c < columns_; ++c) {
      out += "<th>";
      if (c < static_cast<int>(headings_.size())) Put(out, headings_[c]);
      out += "</th>";
    }
    out += "</tr></thead>";
  }
  out += "<tbody>";
  for (int r = 0; r < RowCount(); ++r) RenderRow(out, r);
  out += "</tbody></table>";
}

// Serves both the full table and the single-row updates, so a row looks the same either way. `r`
// must be a valid row; it is not checked here.
void ListBox::RenderRow(std::string& out, int r) const {
  out += "<tr data-row='" + std::to_string(r) + "'";
  std::string cls = r == index_ ? "lv-selected" : "";
  if (alternate_ && r % 2 == 1) cls += cls.empty() ? "lv-alt" : " lv-alt";
  if (!cls.empty()) out += " class='" + cls + "'";
  if (min_row_height_ > 0) out += " style='height:" + std::to_string(min_row_height_) + "px'";
  out += ">";
  const Row& row = rows_[r];
  for (int c = 0; c < columns_; ++c) {
    out += "<td data-col='" + std::to_string(c) + "'>";
    // A picture takes the place of the text; if IsSafeUrl rejects its address, the text is shown
    // instead.
    if (c < static_cast<int>(row.pictures.size()) && !row.pictures[c].empty() &&
        IsSafeUrl(row.pictures[c])) {
      out += "<img draggable='false' alt src='";
      Put(out, row.pictures[c]);
      out += "'>";
    } else if (c < static_cast<int>(row.cells.size())) {
      Put(out, row.cells[c]);
    }
    out += "</td>";
  }
  out += "</tr>";
}

bool ListBox::Dispatch(const BrowserEvent& ev) {
  // A row chosen from the keyboard is selected as a click selects it, but no cell was clicked.
  if (ev.type == "sel" && RowAt(ev.row)) {
    SetListIndex(ev.row);
    return true;
  }
  if (ev.type != "cell" || !RowAt(ev.row)) return false;
  // A column outside the table counts as column 0, so CellClick handlers get a valid one.
  int column = ev.column >= 0 && ev.column < columns_ ? ev.column : 0;
  SetListIndex(ev.row);
  CellClick(ev.row, column);
  return true;
}

// --- Slider ---

void Slider::SetMinimum(int v) {
  if (!Assign(min_, v)) return;
  // std::clamp in SetValue needs min_ <= max_, so the other bound is moved along first. From
  // 0..100 with value 0, SetMinimum(150) gives 150..150 and value 150, with a ValueChanged; a
  // value still in range raises nothing.
  if (max_ < min_) max_ = min_;
  Touch(kLook);
  SetValue(value_);
}

void Slider::SetMaximum(int v) {
  if (!Assign(max_, v)) return;
  if (min_ > max_) min_ = max_;
  Touch(kLook);
  SetValue(value_);
}

void Slider::SetValue(int v) {
  v = std::clamp(v, min_, max_);
  if (!Assign(value_, v)) return;
  Touch(kValue);
  ValueChanged();
}

void Slider::SetLiveScroll(bool v) {
  if (Assign(live_, v)) Touch(kLook);
}

void Slider::SetValueFromBrowser(const std::string& v) {
  // Text that is no number is ignored; a number out of range is clamped by SetValue, so "500"
  // becomes 100 in a 0..100 slider.
  int value;
  if (ParseInt(v, value)) SetValue(value);
}

void Slider::AddAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"data-v", ""});
  attrs.push_back({"data-min", std::to_string(min_)});
  attrs.push_back({"data-max", std::to_string(max_)});
  attrs.push_back({"data-live", Flag(live_)});
}

void Slider::AddEventCodes(std::string& codes) const {
  if (ValueChanged) codes += " ch";
}

void Slider::RenderContent(std::string& out) const {
  // The fixed text including " disabled" is 52 characters and three 32-bit ints take at most 11
  // each, 85 in all. Check this against the 96 when adding to the element.
  ShortText<96> text;
  text << "<input type='range' min='" << min_ << "' max='" << max_ << "' value='" << value_ << "'";
  if (!Enabled()) text << " disabled";
  text << ">";
  text.AppendTo(out);
}

// --- SegmentedControl ---

void SegmentedControl::AddSegment(std::string caption) {
  segments_.push_back({std::move(caption), false});
  Touch(kContent);
}

void SegmentedControl::RemoveSegment(int index) {
  if (index < 0 || index >= SegmentCount()) return;
  // The selected flag lives in the segment, so the others keep theirs as they move up. No Action
  // is raised.
  segments_.erase(segments_.begin() + index);
  Touch(kContent);
}

std::string SegmentedControl::Caption(int index) const {
  return index >= 0 && index < SegmentCount() ? segments_[index].caption : "";
}

void SegmentedControl::SetCaption(int index, std::string caption) {
  if (index >= 0 && index < SegmentCount() && Assign(segments_[index].caption, std::move(caption)))
    Touch(kContent);
}

bool SegmentedControl::Selected(int index) const {
  return index >= 0 && index < SegmentCount() && segments_[index].selected;
}

void SegmentedControl::SetSelected(int index, bool selected) {
  if (index >= 0 && index < SegmentCount() && Assign(segments_[index].selected, selected))
    Touch(kContent);
}

void SegmentedControl::SetSelectedStyle(std::shared_ptr<const NamedStyle> style) {
  // Compares pointers, so another style object counts as a change even if its contents are equal.
  if (Assign(selected_style_, std::move(style))) Touch(kContent);
}

void SegmentedControl::AddEventCodes(std::string& codes) const {
  codes += " seg";
}

void SegmentedControl::RenderContent(std::string& out) const {
  for (int i = 0; i < SegmentCount(); ++i) {
    out += "<span class='lv-segment";
    if (segments_[i].selected) {
      out += " lv-selected";
      if (selected_style_) {
        out += ' ';
        AppendEscaped(out, selected_style_->Name());
      }
    }
    out += "' data-seg='";
    out += std::to_string(i);
    out += "'>";
    Put(out, segments_[i].caption);
    out += "</span>";
  }
}

bool SegmentedControl::Dispatch(const BrowserEvent& ev) {
  if (ev.type != "seg" || ev.row < 0 || ev.row >= SegmentCount()) return false;
  // A click selects exactly one segment, though code may select several. This is done before
  // Action, so the handler sees the new state; clicking the selected segment raises Action again.
  for (int i = 0; i < SegmentCount(); ++i) SetSelected(i, i == ev.row);
  Action(ev.row);
  return true;
}

// --- ImageView ---

void ImageView::SetPicture(std::string url) {
  if (Assign(picture_, std::move(url))) Touch(kContent);
}

void ImageView::RenderContent(std::string& out) const {
  if (picture_.empty() || !IsSafeUrl(picture_)) return;
  out += "<img draggable='false' alt src='";
  Put(out, picture_);
  out += "'>";
}

// --- Link ---

void Link::SetText(std::string text) {
  if (Assign(text_, std::move(text))) Touch(kContent);
}

void Link::SetURL(std::string url) {
  if (Assign(url_, std::move(url))) Touch(kLook);
}

void Link::SetNewWindow(bool v) {
  if (Assign(new_window_, v)) Touch(kLook);
}

void Link::AddAttributes(std::vector<Attribute>& attrs) const {
  // A rejected address stays readable through URL() but gives no href, and an anchor without one
  // is plain text.
  bool ok = !url_.empty() && IsSafeUrl(url_);
  attrs.push_back({"href", ok ? std::optional(url_) : std::nullopt});
  attrs.push_back({"target", new_window_ ? std::optional<std::string>("_blank") : std::nullopt});
  // Keeps the opened page from getting a handle on this one through window.opener.
  attrs.push_back({"rel", new_window_ ? std::optional<std::string>("noopener") : std::nullopt});
}

void Link::RenderContent(std::string& out) const {
  Put(out, text_);
}

// --- Rectangle, separator, wheel, HTML viewer ---

void Rectangle::SetFillColor(std::string rgba) {
  // The check must come before the move. A bad colour, "" included, leaves the former one in
  // place.
  if (IsHexColour(rgba) && Assign(fill_, std::move(rgba))) Touch(kLook);
}

void Rectangle::SetBorderColor(std::string rgba) {
  if (IsHexColour(rgba) && Assign(border_, std::move(rgba))) Touch(kLook);
}

void Rectangle::SetBorderWidth(int px) {
  if (Assign(border_width_, std::max(0, px))) Touch(kLook);
}

void Rectangle::SetCornerRadius(int px) {
  if (Assign(radius_, std::max(0, px))) Touch(kLook);
}

void Rectangle::AddCss(std::string& css) const {
  // Counts the border into the element's size, so a thicker border grows inwards.
  css += "box-sizing:border-box;";
  if (!fill_.empty()) css += "background-color:#" + fill_ + ";";
  css += "border:" + std::to_string(border_width_) + "px solid #" + border_ + ";";
  if (radius_ > 0) css += "border-radius:" + std::to_string(radius_) + "px;";
}

void Separator::RenderContent(std::string& out) const {
  out += "<hr>";
}

void ProgressWheel::RenderContent(std::string& out) const {
  out += "<span class='lv-spin'></span>";
}

void HTMLViewer::LoadPage(std::string html) {
  if (Assign(html_, std::move(html))) Touch(kContent);
}

void HTMLViewer::RenderContent(std::string& out) const {
  out += "<iframe sandbox referrerpolicy='no-referrer' srcdoc='";
  // The document travels as an attribute value and is therefore escaped whole; the browser undoes
  // this before parsing it.
  Put(out, html_);
  out += "'></iframe>";
}

// --- FileUploader ---

std::string FileUploader::FileName(int index) const {
  return index >= 0 && index < FileCount() ? files_[index].name : "";
}

void FileUploader::RemoveRow(int index) {
  if (index < 0 || index >= FileCount()) return;
  files_.erase(files_.begin() + index);
  Touch(kContent);
}

void FileUploader::RemoveAllFiles() {
  if (files_.empty()) return;
  files_.clear();
  Touch(kContent);
}

// Only asks the browser to send. The contents arrive later as an "upload" event, and the list must
// stay until then because Dispatch matches the parts by their keys.
void FileUploader::Upload() {
  GetSession().AddCommand({{"upload", Id()}});
}

void FileUploader::AddEventCodes(std::string& codes) const {
  codes += " file";
}

void FileUploader::RenderContent(std::string& out) const {
  out += "<input type='file' multiple";
  if (!Enabled()) out += " disabled";
  out += "><div class='lv-files'>";
  for (int i = 0; i < FileCount(); ++i) {
    out += "<div class='lv-file";
    if (i % 2 == 1) out += " lv-alt";
    out += "' data-key='";
    Put(out, files_[i].key);
    out += "'>";
    Put(out, files_[i].name);
    out += "</div>";
  }
  out += "</div>";
}

bool FileUploader::Dispatch(const BrowserEvent& ev) {
  if (ev.type == "file") {
    if (ev.file_key.empty() || ev.size < 0 || ev.size > max_size_) {
      Touch(kContent);  // the browser drops what is not listed
      if (ev.size > max_size_) FileTooLarge(ev.text, ev.size);
      return true;
    }
    files_.push_back({ev.file_key, ev.text, ev.size});
    Touch(kContent);
    // The new file is already last in the list, so a handler can drop it with
    // RemoveRow(FileCount() - 1).
    FileAdded(ev.text, ev.size);
    return true;
  }
  if (ev.type != "upload" || !ev.files) return false;
  std::vector<UploadedFile> done;
  std::vector<File> too_large;
  // The result follows the order of the list. Parts whose key is not listed are ignored, and a
  // listed file without a part is left out.
  for (const auto& f : files_) {
    for (const auto& part : *ev.files) {
      if (part.field != f.key) continue;
      // Measured from the data that arrived; the size reported when the file was chosen is not
      // used here.
      const auto size = static_cast<std::int64_t>(part.Size());
      if (size > max_size_)
        too_large.push_back({f.key, f.name, size});
      else
        done.push_back({f.name, size, part.Bytes()});
      break;
    }
  }
  // Cleared before the events, so handlers find an empty list and may change it freely: they are
  // given data from local vectors. UploadComplete is raised even when `done` is empty.
  files_.clear();
  Touch(kContent);
  for (const File& f : too_large) FileTooLarge(f.name, f.size);
  UploadComplete(done);
  return true;
}

// --- MapViewer ---

void MapViewer::SetCenter(double latitude, double longitude) {
  // MapLocation has no ==, so Assign does not fit, and setting the same centre again is touched
  // again.
  center_ = {latitude, longitude};
  Touch(kLook);
}

void MapViewer::SetZoom(int zoom) {
  if (Assign(zoom_, std::clamp(zoom, 0, 22))) Touch(kLook);
}

int MapViewer::AddMarker(double latitude, double longitude, std::string title) {
  markers_.push_back({next_marker_, {latitude, longitude}, std::move(title)});
  Touch(kLook);
  // Numbers start at 1 and are not reused, even after RemoveAllMarkers, so an old number cannot
  // remove a newer marker.
  return next_marker_++;
}

void MapViewer::RemoveMarker(int number) {
  if (std::erase_if(markers_, [number](const Marker& m) { return m.number == number; }))
    Touch(kLook);
}

void MapViewer::RemoveAllMarkers() {
  if (markers_.empty()) return;
  markers_.clear();
  Touch(kLook);
}

void MapViewer::AddAttributes(std::vector<Attribute>& attrs) const {
  nlohmann::json state = {{"lat", center_.Latitude}, {"lon", center_.Longitude}, {"zoom", zoom_}};
  state["markers"] = nlohmann::json::array();
  for (const auto& m : markers_)
    state["markers"].push_back(
        {{"lat", m.at.Latitude}, {"lon", m.at.Longitude}, {"title", m.title}});
  // The replace handler turns invalid UTF-8 in a title into U+FFFD; by default dump() would throw.
  attrs.push_back(
      {"data-map", state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void MapViewer::AddEventCodes(std::string& codes) const {
  if (Click) codes += " mapclick";
}

bool MapViewer::Dispatch(const BrowserEvent& ev) {
  if (ev.type != "mapclick" || !std::isfinite(ev.latitude) || !std::isfinite(ev.longitude))
    return false;
  // The remainder lies in -180..180: 190 becomes -170, and 540 becomes -180. The next line turns
  // that into 180, so one meridian has one value. An infinite longitude would give NaN here, hence
  // the check above.
  double lon = std::remainder(ev.longitude, 360.0);  // Leaflet reports unwrapped longitudes
  if (lon == -180.0) lon = 180.0;
  Click(std::clamp(ev.latitude, -90.0, 90.0), lon);
  return true;
}

// --- DeviceLocator ---

void DeviceLocator::RequestLocation(int timeout_ms, int maximum_age_ms, bool high_accuracy) {
  // The answer comes later through Dispatch, as "loc" or "locfail".
  GetSession().AddCommand({{"locate", Id()},
                           {"timeout", timeout_ms},
                           {"maximumAge", maximum_age_ms},
                           {"highAccuracy", high_accuracy}});
}

bool DeviceLocator::Dispatch(const BrowserEvent& ev) {
  if (ev.type == "loc") {
    if (!std::isfinite(ev.latitude) || !std::isfinite(ev.longitude)) return false;
    LocationFound(ev.latitude, ev.longitude, ev.accuracy);
    return true;
  }
  if (ev.type == "locfail") {
    LocationFailed(ev.key, ev.text);
    return true;
  }
  return false;
}

// --- Timer ---

void Timer::SetMode(Mode m) {
  // A restart leaves mode and period equal, so the new generation is what makes the rendered
  // attributes differ. Setting Off while off changes nothing and returns below.
  if (m == mode_ && m != Mode::Off) {
    ++generation_;  // setting a running mode again restarts the countdown
  } else if (!Assign(mode_, m)) {
    return;
  }
  Touch(kLook);
}

void Timer::SetPeriod(std::chrono::milliseconds period) {
  // Zero and negative periods become 1 ms.
  if (Assign(period_, std::max(std::chrono::milliseconds(1), period))) Touch(kLook);
}

void Timer::AddAttributes(std::vector<Attribute>& attrs) const {
  attrs.push_back({"data-mode", std::to_string(static_cast<int>(mode_))});
  attrs.push_back({"data-period", std::to_string(period_.count())});
  attrs.push_back({"data-gen", std::to_string(generation_)});
}

void Timer::AddEventCodes(std::string& codes) const {
  if (Action) codes += " tick";
}

bool Timer::Dispatch(const BrowserEvent& ev) {
  // A tick that was under way when the timer was switched off is dropped here.
  if (ev.type != "tick" || mode_ == Mode::Off) return false;
  // Must come before Action: the handler may call SetMode(Single) to run again, and switching off
  // afterwards would undo that.
  if (mode_ == Mode::Single) SetMode(Mode::Off);
  Action();
  return true;
}

}  // namespace ui
