/*
 * Closes what the session's slots hold, through one out-of-line call per view.
 */
#include "admin/page/view_slots.h"

#include "ui/widget.h"

namespace admin {

void CloseView(ui::Container* view) {
  if (view) view->Close();
}

void ViewSlots::CloseAll() {
  for (ViewSlotBase* slot : slots_) slot->CloseAndClear();
}

}  // namespace admin
