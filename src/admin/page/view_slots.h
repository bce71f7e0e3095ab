// The session's references to the views of its content pane: a ViewSlot for a kind of view shown
// once, a ViewList for a kind shown as rows. Each registers with the session's ViewSlots when it
// is made, so that the page's ClearList closes every open view without a list kept by hand.
//
// A slot needs only a declaration of its view class; the code that fills or reads it includes the
// view's header:
//   auto view = std::make_shared<Schedule>();
//   Session().MySchedule = view;            // held until ClearList closes it
//   Session().MySchedule->ListSchedules();  // reaching another view goes through the session
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ui {
class Container;
}

namespace admin {

class ViewSlotBase;

// Closes `view` (ui::Container::Close), out of line so that slots need no toolkit header.
void CloseView(ui::Container* view);

// The slots of one session, in the order they were made.
class ViewSlots {
 public:
  // Closes every view held and clears every slot, in slot order. Errors of close handlers reach
  // the caller; the failing slot keeps its view, the later slots are left as they are.
  void CloseAll();

 private:
  friend class ViewSlotBase;
  std::vector<ViewSlotBase*> slots_;
};

class ViewSlotBase {
 public:
  explicit ViewSlotBase(ViewSlots& owner) { owner.slots_.push_back(this); }
  virtual ~ViewSlotBase() = default;
  ViewSlotBase(const ViewSlotBase&) = delete;
  ViewSlotBase& operator=(const ViewSlotBase&) = delete;

  virtual void CloseAndClear() = 0;
};

// One view of kind V, or none.
template <class V>
class ViewSlot final : public ViewSlotBase {
 public:
  using ViewSlotBase::ViewSlotBase;

  // Holds `view` (a V complete where this is called) in place of the one held.
  ViewSlot& operator=(std::shared_ptr<V> view) {
    container_ = view.get();
    view_ = std::move(view);
    return *this;
  }

  explicit operator bool() const { return view_ != nullptr; }
  V* operator->() const { return view_.get(); }
  V& operator*() const { return *view_; }
  const std::shared_ptr<V>& Held() const { return view_; }

  void CloseAndClear() override {
    if (!view_) return;
    const std::shared_ptr<V> keep = view_;
    CloseView(container_);
    view_.reset();
    container_ = nullptr;
  }

 private:
  std::shared_ptr<V> view_;
  ui::Container* container_ = nullptr;
};

// The views of kind V shown as rows, in display order.
template <class V>
class ViewList final : public ViewSlotBase {
 public:
  using ViewSlotBase::ViewSlotBase;

  void push_back(std::shared_ptr<V> view) {
    ui::Container* container = view.get();
    rows_.push_back({std::move(view), container});
  }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  V& operator[](std::size_t i) const { return *rows_.at(i).view; }
  const std::shared_ptr<V>& Held(std::size_t i) const { return rows_.at(i).view; }

  void CloseAndClear() override {
    // A close handler may add rows: those made before the call are closed, all are forgotten.
    const std::vector<Row> rows = rows_;
    for (const Row& row : rows) CloseView(row.container);
    rows_.clear();
  }

 private:
  struct Row {
    std::shared_ptr<V> view;
    ui::Container* container;
  };
  std::vector<Row> rows_;
};

}  // namespace admin
