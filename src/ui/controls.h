// The controls of the toolkit. Each renders itself as one element; its value semantics:
// a value set from code that differs from the current one runs the change handler before the
// setter returns (also on a disabled control); an equal value runs nothing. A value that came
// from the browser is not sent back to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widget.h"

namespace ui {

class Label : public Widget {
 public:
  explicit Label(Container* parent) : Widget(parent) {}
  const std::string& Text() const { return text_; }
  void SetText(std::string text);
  enum class Align { Default, Left, Center, Right };
  void SetTextAlign(Align a);

 protected:
  const char* Kind() const override { return "lv-label"; }
  void AddCss(std::string& css) const override;
  void RenderContent(std::string& out) const override;

 private:
  std::string text_;
  Align align_ = Align::Default;
};

class Button : public Widget {
 public:
  explicit Button(Container* parent) : Widget(parent) {}
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // A cancel button is pressed by the Escape key while its dialog is on top.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v);
  Event<> Action{this};

 protected:
  const char* Tag() const override { return "button"; }
  const char* Kind() const override { return "lv-button"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  std::string caption_;
  bool cancel_ = false;
};

// Text entry, one line (TextField) or several (TextArea). A disabled field is shown read-only,
// so that it still gets mouse events.
class TextEntry : public Widget {
 public:
  const std::string& Text() const { return text_; }
  void SetText(std::string text);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string hint);
  Event<> TextChanged{this};
  Event<int> KeyPressed{this};  // the key code: 13 for Return and Enter
  // The longest text a person can type in (in UTF-16 units, as the browser counts): it bounds
  // the largest event a page sends (kMaxEventPost).
  virtual std::size_t MaxLength() const = 0;

 protected:
  explicit TextEntry(Container* parent) : Widget(parent) {}
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  bool HasValue() const override { return true; }
  std::string ValueText() const override { return text_; }
  void SetValueFromBrowser(const std::string& v) override { SetText(v); }
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  std::string text_, hint_;
  bool read_only_ = false;
};

class TextField : public TextEntry {
 public:
  enum class Type { Plain, Password, Number, Email };
  // A web address with its query at its longest.
  static constexpr std::size_t kMaxLength = 2048;
  explicit TextField(Container* parent) : TextEntry(parent) {}
  std::size_t MaxLength() const override { return kMaxLength; }
  Type FieldType() const { return type_; }
  void SetFieldType(Type t);

 protected:
  const char* Tag() const override { return "input"; }
  const char* Kind() const override { return "lv-textfield"; }
  bool IsVoidElement() const override { return true; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;

 private:
  Type type_ = Type::Plain;
};

class TextArea : public TextEntry {
 public:
  // Several paragraphs, or a piece of a page's HTML.
  static constexpr std::size_t kMaxLength = 16384;
  explicit TextArea(Container* parent) : TextEntry(parent) {}
  std::size_t MaxLength() const override { return kMaxLength; }

 protected:
  const char* Tag() const override { return "textarea"; }
  const char* Kind() const override { return "lv-textarea"; }
  void RenderContent(std::string& out) const override;
};

class CheckBox : public Widget {
 public:
  explicit CheckBox(Container* parent) : Widget(parent) {}
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  bool Value() const { return value_; }
  void SetValue(bool v);
  Event<> ValueChanged{this};

 protected:
  const char* Tag() const override { return "label"; }
  const char* Kind() const override { return "lv-checkbox"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool HasValue() const override { return true; }
  std::string ValueText() const override { return value_ ? "1" : "0"; }
  void SetValueFromBrowser(const std::string& v) override { SetValue(v == "1"); }

 private:
  std::string caption_;
  bool value_ = false;
};

// How the row finders of popup menus and list boxes compare: the first or the last matching row,
// exactly or ignoring letter case (ASCII).
struct RowMatch {
  bool ignoring_case = false;
  bool last = false;
};
inline constexpr RowMatch kIgnoringCase{.ignoring_case = true};

// A drop-down list; each row has a text and a value (row tag) of its own. ListIndex -1 selects no
// row. Finding rows:
//   popup.SelectRowTag(id, ui::kIgnoringCase);    // no match keeps the selection
//   popup.SetListIndex(popup.FindRowTag(id));     // no match selects no row
class PopupMenu : public Widget {
 public:
  explicit PopupMenu(Container* parent) : Widget(parent) {}
  void AddRow(std::string text, std::string tag = "");
  void RemoveRow(int index);
  void DeleteAllRows();
  int RowCount() const { return static_cast<int>(rows_.size()); }
  std::string List(int index) const;
  std::string RowTag(int index) const;
  void SetRowTag(int index, std::string tag);
  int ListIndex() const { return index_; }
  // An index outside the rows selects no row.
  void SetListIndex(int index);
  // The selected row's text, "" when none.
  std::string Text() const { return List(index_); }

  // The matching row, -1 when none.
  int FindRowTag(std::string_view tag, RowMatch match = {}) const;
  int FindRowText(std::string_view text, RowMatch match = {}) const;
  // Selects the matching row; with no match the selection stays. True when a row matched.
  bool SelectRowTag(std::string_view tag, RowMatch match = {});
  bool SelectRowText(std::string_view text, RowMatch match = {});

  // Popups that hold the same rows (several choosers of one list) need send them only once: while
  // this popup's rows equal those of `source`, an earlier control of the same container that
  // outlives this one, the browser copies the rows from it; each keeps its own selection. nullptr
  // sends its own again.
  void ShareRowsOf(const PopupMenu* source);

  Event<> SelectionChanged{this};

 protected:
  const char* Tag() const override { return "select"; }
  const char* Kind() const override { return "lv-popup"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool HasValue() const override { return true; }
  std::string ValueText() const override { return std::to_string(index_); }
  void SetValueFromBrowser(const std::string& v) override;

 private:
  struct Row {
    std::string text, tag;
  };
  bool SharesRows() const;
  void TouchRows();

  std::vector<Row> rows_;
  int index_ = -1;
  const PopupMenu* rows_source_ = nullptr;
};

class ListBox : public Widget {
 public:
  explicit ListBox(Container* parent) : Widget(parent) {}
  void SetColumnCount(int count);
  int ColumnCount() const { return columns_; }
  // Widths as a comma-separated list of pixels, percentages or "*" ("48,*,*").
  void SetColumnWidths(std::string widths);
  void SetHasHeading(bool v);
  void SetHeading(int column, std::string text);
  void SetMinimumRowHeight(int px);
  void SetAlternateRows(bool v);

  // A new row; its first cells take the given texts.
  void AddRow(std::vector<std::string> cells);
  void RemoveRow(int row);
  // Empties the list; a selection is cleared with its change event.
  void DeleteAllRows();
  int RowCount() const { return static_cast<int>(rows_.size()); }
  std::string Cell(int row, int column) const;
  void SetCell(int row, int column, std::string text);
  // A picture (URL) shown in a cell in place of its text; "" removes it.
  void SetCellPicture(int row, int column, std::string url);
  std::string RowTag(int row) const;
  void SetRowTag(int row, std::string tag);
  int ListIndex() const { return index_; }
  void SetListIndex(int row);

  // As the popup menu's finders; the text is that of cell `column`.
  int FindRowTag(std::string_view tag, RowMatch match = {}) const;
  int FindRowText(std::string_view text, RowMatch match = {}, int column = 0) const;
  bool SelectRowTag(std::string_view tag, RowMatch match = {});
  bool SelectRowText(std::string_view text, RowMatch match = {}, int column = 0);

  // A click selects its row, then raises CellClick; a row chosen from the keyboard (the arrow
  // keys) raises SelectionChanged only.
  Event<> SelectionChanged{this};
  Event<int, int> CellClick{this};  // row, column

 protected:
  const char* Kind() const override { return "lv-listbox"; }
  void AddCss(std::string& css) const override;
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  void TakeRowUpdates(std::vector<RowUpdate>* out) override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  struct Row {
    std::vector<std::string> cells, pictures;
    std::string tag;
  };
  Row* RowAt(int row);
  const Row* RowAt(int row) const;
  void RenderRow(std::string& out, int row) const;
  // A change within one row: the browser gets that row, not the table.
  void TouchRow(int row);

  int columns_ = 1;
  std::string widths_;
  bool heading_ = false;
  std::vector<std::string> headings_;
  int min_row_height_ = 0;
  bool alternate_ = false;
  std::vector<Row> rows_;
  int index_ = -1;
  std::set<int> changed_rows_;
};

// A slider; the value is kept within [Minimum, Maximum]. A live slider reports while it is
// dragged, otherwise on release.
class Slider : public Widget {
 public:
  explicit Slider(Container* parent) : Widget(parent) {}
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  int Value() const { return value_; }
  void SetMinimum(int v);
  void SetMaximum(int v);
  void SetValue(int v);
  bool LiveScroll() const { return live_; }
  void SetLiveScroll(bool v);
  Event<> ValueChanged{this};

 protected:
  const char* Kind() const override { return "lv-slider"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool HasValue() const override { return true; }
  std::string ValueText() const override { return std::to_string(value_); }
  void SetValueFromBrowser(const std::string& v) override;

 private:
  int min_ = 0, max_ = 100, value_ = 0;
  bool live_ = true;
};

class SegmentedControl : public Widget {
 public:
  explicit SegmentedControl(Container* parent) : Widget(parent) {}
  void AddSegment(std::string caption);
  void RemoveSegment(int index);
  int SegmentCount() const { return static_cast<int>(segments_.size()); }
  std::string Caption(int index) const;
  void SetCaption(int index, std::string caption);
  bool Selected(int index) const;
  // Selecting from code raises no Action.
  void SetSelected(int index, bool selected);
  // The style of selected segments.
  void SetSelectedStyle(std::shared_ptr<const NamedStyle> style);
  Event<int> Action{this};  // the segment the user chose

 protected:
  const char* Kind() const override { return "lv-segmented"; }
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  struct Segment {
    std::string caption;
    bool selected = false;
  };
  std::vector<Segment> segments_;
  std::shared_ptr<const NamedStyle> selected_style_;
};

class ImageView : public Widget {
 public:
  explicit ImageView(Container* parent) : Widget(parent) {}
  const std::string& Picture() const { return picture_; }
  // The URL of a picture the daemon serves; "" shows none.
  void SetPicture(std::string url);

 protected:
  const char* Kind() const override { return "lv-image"; }
  void RenderContent(std::string& out) const override;

 private:
  std::string picture_;
};

class Link : public Widget {
 public:
  explicit Link(Container* parent) : Widget(parent) {}
  void SetText(std::string text);
  const std::string& Text() const { return text_; }
  // Only addresses IsSafeUrl passes are linked.
  void SetURL(std::string url);
  const std::string& URL() const { return url_; }
  void SetNewWindow(bool v);

 protected:
  const char* Tag() const override { return "a"; }
  const char* Kind() const override { return "lv-link"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void RenderContent(std::string& out) const override;

 private:
  std::string text_, url_;
  bool new_window_ = false;
};

// Colours are "RRGGBB" or "RRGGBBAA" hex; anything else is ignored.
class Rectangle : public Widget {
 public:
  explicit Rectangle(Container* parent) : Widget(parent) {}
  void SetFillColor(std::string rgba);
  void SetBorderColor(std::string rgba);
  void SetBorderWidth(int px);
  void SetCornerRadius(int px);

 protected:
  const char* Kind() const override { return "lv-rectangle"; }
  void AddCss(std::string& css) const override;

 private:
  std::string fill_, border_ = "000000";
  int border_width_ = 1, radius_ = 0;
};

class Separator : public Widget {
 public:
  explicit Separator(Container* parent) : Widget(parent) {}

 protected:
  const char* Kind() const override { return "lv-separator"; }
  void RenderContent(std::string& out) const override;
};

class ProgressWheel : public Widget {
 public:
  explicit ProgressWheel(Container* parent) : Widget(parent) {}

 protected:
  const char* Kind() const override { return "lv-wheel"; }
  void RenderContent(std::string& out) const override;
};

// Shows an HTML document in a sandbox: its scripts never run and it cannot reach the page.
class HTMLViewer : public Widget {
 public:
  explicit HTMLViewer(Container* parent) : Widget(parent) {}
  void LoadPage(std::string html);

 protected:
  const char* Kind() const override { return "lv-htmlviewer"; }
  void RenderContent(std::string& out) const override;

 private:
  std::string html_;
};

struct UploadedFile {
  std::string Name;
  std::int64_t Size = 0;
  std::string Data;
};

// Files chosen in the browser are listed; each raises FileAdded, whose handler may take it off
// the list again (RemoveRow). Upload() sends the listed files and raises UploadComplete.
class FileUploader : public Widget {
 public:
  explicit FileUploader(Container* parent) : Widget(parent) {}
  int FileCount() const { return static_cast<int>(files_.size()); }
  std::string FileName(int index) const;
  void RemoveRow(int index);
  void RemoveAllFiles();
  void Upload();
  // Files larger than this are not taken (default 10 MB).
  void SetMaximumFileSize(std::int64_t bytes) { max_size_ = bytes; }

  Event<const std::string&, std::int64_t> FileAdded{this};  // name, size
  // A file over the maximum size was not taken, when chosen or at the upload: name, size.
  Event<const std::string&, std::int64_t> FileTooLarge{this};
  Event<const std::vector<UploadedFile>&> UploadComplete{this};

 protected:
  const char* Kind() const override { return "lv-uploader"; }
  void AddEventCodes(std::string& codes) const override;
  void RenderContent(std::string& out) const override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  struct File {
    std::string key, name;
    std::int64_t size;
  };
  std::vector<File> files_;
  std::int64_t max_size_ = 10 * 1024 * 1024;
};

struct MapLocation {
  double Latitude = 0, Longitude = 0;
};

// A map (Leaflet in the browser) with markers; tiles come from the configured tile source.
class MapViewer : public Widget {
 public:
  explicit MapViewer(Container* parent) : Widget(parent) {}
  void SetCenter(double latitude, double longitude);
  void SetZoom(int zoom);
  int Zoom() const { return zoom_; }
  MapLocation Center() const { return center_; }
  // Returns the marker's number.
  int AddMarker(double latitude, double longitude, std::string title);
  void RemoveMarker(int number);
  void RemoveAllMarkers();
  int MarkerCount() const { return static_cast<int>(markers_.size()); }
  Event<double, double> Click{this};  // latitude, longitude (wrapped to -180..180)

 protected:
  const char* Kind() const override { return "lv-map"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  struct Marker {
    int number;
    MapLocation at;
    std::string title;
  };
  MapLocation center_;
  int zoom_ = 1;
  std::vector<Marker> markers_;
  int next_marker_ = 1;
};

// Asks the browser for its location (the browser's own geolocation, with its permission prompt).
class DeviceLocator : public Widget {
 public:
  explicit DeviceLocator(Container* parent) : Widget(parent) { SetBounds(0, 0, 0, 0); }
  void RequestLocation(int timeout_ms = 15000, int maximum_age_ms = 10, bool high_accuracy = true);
  Event<double, double, double> LocationFound{this};  // latitude, longitude, accuracy
  Event<int, const std::string&> LocationFailed{this};

 protected:
  const char* Kind() const override { return "lv-locator"; }
  bool Dispatch(const BrowserEvent& ev) override;
};

// A timer that runs in the browser; each tick is an event. A tick is never queued behind
// another pending tick of the same timer.
class Timer : public Widget {
 public:
  enum class Mode { Off = 0, Single = 1, Multiple = 2 };
  explicit Timer(Container* parent) : Widget(parent) { SetBounds(0, 0, 0, 0); }
  Mode GetMode() const { return mode_; }
  void SetMode(Mode m);
  std::chrono::milliseconds Period() const { return period_; }
  void SetPeriod(std::chrono::milliseconds period);
  Event<> Action{this};

 protected:
  const char* Kind() const override { return "lv-timer"; }
  void AddAttributes(std::vector<Attribute>& attrs) const override;
  void AddEventCodes(std::string& codes) const override;
  bool Dispatch(const BrowserEvent& ev) override;

 private:
  Mode mode_ = Mode::Off;
  std::chrono::milliseconds period_{1000};
  int generation_ = 0;  // tells the browser to restart its countdown
};

}  // namespace ui
