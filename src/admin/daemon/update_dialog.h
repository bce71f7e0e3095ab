// The content of the admin page's update dialog: the offer of a newer version's download.
#pragma once

#include <string>

#include "ui/ui.h"

namespace admin {

class UpdateDialog : public ui::Container {
 public:
  UpdateDialog();

  ui::Rectangle Rectangle1{this};
  ui::Button UpdateBtn1{this}, UpdateBtn2{this};
  ui::Label Label1{this}, Label2{this};

  // The location the dialog offers, taken when it is shown: a later check by another session
  // cannot change where this one sends the browser.
  std::string Location;

 private:
  void UpdateBtn1_Action();
  void UpdateBtn2_Action();
};

}  // namespace admin
