/*
 * Holds one process-wide handler, created empty on first use, and drops texts while it is empty.
 */
#include "core/message_box.h"

#include <utility>

namespace core {
namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  Handler() = std::move(handler);
}

void ShowMessageBox(const std::string& text) {
  if (Handler()) Handler()(text);
}

}  // namespace core
