/*
 * Stands a password field in for a stored password: Load blanks the field under a flag, so that
 * TextChanged counts only what the person types as a replacement.
 */
#include "admin/page/stored_password.h"

#include <utility>

namespace admin {

StoredPassword::StoredPassword(ui::TextField& field) : field_(field) {
  field_.SetFieldType(ui::TextField::Type::Password);
}

void StoredPassword::Load(std::string stored) {
  loading_ = true;
  field_.SetText("");
  loading_ = false;
  typed_ = false;
  field_.SetHint(stored.empty() ? "" : "Password stored, type to change");
  stored_ = std::move(stored);
}

bool StoredPassword::TextChanged() {
  if (loading_) return false;
  typed_ = true;
  return true;
}

}  // namespace admin
