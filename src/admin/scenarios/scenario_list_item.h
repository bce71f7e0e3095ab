// One row of the scenario list: a press on the row plays the scenario, the icon opens it in the
// editor and "[X]" deletes it with its player.
#pragma once

#include "ui/ui.h"

namespace admin {

class LumivantaAdminPage;

class ScenarioListItem : public ui::Container {
 public:
  ScenarioListItem();

  ui::Label SettingName{this};
  ui::Label ID{this};  // the scenario's id, drawn invisibly over the whole row
  ui::Label DeleteSet{this};
  ui::ImageView ImageView1{this};

 private:
  void ID_MouseUp();
  void ID_GotFocus();
  void DeleteSet_MouseUp();
  void ImageView1_MouseDown();
};

// Rebuilds the session's scenario list in the content pane of `page`, one row per stored
// scenario in store order (the pane has been cleared).
void ListLightScenarioRows(LumivantaAdminPage& page);

}  // namespace admin
