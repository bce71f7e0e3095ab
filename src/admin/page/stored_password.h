// A password field that never carries a stored password to the browser. It opens empty, its
// placeholder telling whether a password is stored; the password it stands for is the stored one
// until the person types in it, and from then on what the field holds (so clearing it after
// typing stands for an empty password).
#pragma once

#include <string>

#include "ui/ui.h"

namespace admin {

class StoredPassword {
 public:
  explicit StoredPassword(ui::TextField& field);
  StoredPassword(const StoredPassword&) = delete;
  StoredPassword& operator=(const StoredPassword&) = delete;

  // Empties the field and takes `stored` as the password it stands for.
  void Load(std::string stored);
  // Called by the field's change handler once the person's typing counts: the field's text now
  // replaces the stored password. False for the change Load makes, which the handler ignores.
  bool TextChanged();

  bool Typed() const { return typed_; }
  // What was typed, else the stored password.
  const std::string& Password() const { return typed_ ? field_.Text() : stored_; }

 private:
  ui::TextField& field_;
  std::string stored_;
  bool typed_ = false;
  bool loading_ = false;
};

}  // namespace admin
