// The page of the administration interface: the menu column, the content pane in which every
// view is embedded, the tool icons, the detection button, the labels and the two dialogs.
#pragma once

#include <string>

#include "ui/ui.h"

namespace admin {

// A pane of the page: a plain container.
class CC : public ui::Container {
 public:
  explicit CC(ui::Container* parent = nullptr);
  bool Expanded = false;
};

// "Lumivanta Daemon <major>.<minor>.<release>" and the uptime line for `elapsed` seconds, each
// part truncated towards zero.
std::string VersionAndUptimeText(int major, int minor, int release, double elapsed);

class LumivantaAdminPage : public ui::Page {
 public:
  LumivantaAdminPage();

  CC CC1{this};
  CC CC2{this};
  ui::ImageView AddToMenu{this};
  ui::ImageView RemoveFromMenu{this};
  ui::ImageView AddToList{this};
  ui::ImageView RemoveFromList{this};
  ui::Button DetectBtn{this};
  ui::ImageView ImageView1{this};
  ui::ImageView ImageView2{this};
  ui::Label Label1{this};
  ui::Label Label2{this};
  ui::Dialog UpdateDialog1{this};
  ui::ProgressWheel ProgressWheelWin{this};
  ui::Dialog IPDialog1{this};
  // Ends the wait for the units' answers to a detection: the browser ticks it, no thread waits.
  ui::Timer DetectTimer{this};

  void Event_Shown();
  void AddToMenu_MouseUp();
  void RemoveFromMenu_MouseUp();
  void AddToList_MouseUp();
  void DetectBtn_Action();
  void DetectBtn_MouseDown();
  void DetectTimer_Action();
  void ImageView2_MouseUp();
  void Label1_MouseUp();
  void Label2_Open();
  void Label2_MouseUp();

  void ShowMainMenu();
  void ListLightSettings();
  void ListLightSettings(const std::string& zone_id);
  void ClearList();
  void ShowLightSetting(const std::string& setting_id);
  void ShowLightUnit(const std::string& mac);
  void ShowSchedule(const std::string& day_class);
  void ListLightScenarios();
  void ShowScenario(const std::string& scenario_id);

  // Embeds `view` in the content pane, locked to all four sides, filling it.
  void EmbedInContentPane(ui::Container& view);

 private:
  void WriteVersionAndUptime(ui::Label& label);
};

}  // namespace admin
