// The "Status" tab of a light unit: the unit's MAC and IP number, its status as the unit reports
// it (with half the time the answer took), its PWM frequency (on dimmer units: its operation
// mode) and heat threshold, the opening of its network settings, and its factory reset.
//
// The unit panel (Session().MyLightUnit) makes a new view at every visit of the tab, keeps it in
// MyLightUnitStatus, embeds it and closes it at the next tab change. The view reads the unit
// afresh from the panel at each use: its UnitNode and the text of its ID.
//
// Waits: opening waits 1.2 s; a status request waits up to 2 s for the unit's whole answer,
// holding the daemon's one StatusExchange meanwhile; a chosen setting waits 1 s before the status
// is asked again. Each wait gives the module lock up; the session's later events wait behind it.
//
// The factory reset runs on the view's browser timer: each tick performs one of thirteen steps
// and sends its frame, the tick after the last asks for the status. Closing the view ends it.
#pragma once

#include <cstdint>
#include <string>

#include "core/xml_document.h"
#include "ui/ui.h"

namespace admin {

class LightUnitStatus : public ui::Container {
 public:
  LightUnitStatus();

  ui::Rectangle Rectangle1{this};
  ui::Label Label1{this}, Label6{this}, Label7{this}, Label8{this}, Label9{this};
  ui::Label macadr{this}, ipnum{this};
  ui::PopupMenu pwmpopup{this}, heatpopup{this};
  ui::Label StatusTxt1{this};
  ui::Button Button1{this};
  ui::ImageView ImageView1{this};
  ui::Button Button2{this};
  ui::Timer Timer1{this};
  ui::ProgressWheel ProgressWheel1{this};

  // The factory reset's next step: -1 while none runs, 0 to 12 a step is due, 13 the status
  // refresh that ends it.
  std::int64_t goCounter = -1;

  // Asks the unit for its status and shows the answer, or the failure text when none came
  // within 2 s; refills both popups from the answer (empties them on failure).
  void RefreshStatus();

  void pwmpopup_SelectionChanged();
  void heatpopup_SelectionChanged();
  void Button1_MouseDown();
  void Button1_MouseUp();
  void ImageView1_MouseUp();
  void Button2_Action();
  void Timer1_Action();
  void Timer1_Open();
  void Event_Open();
  void Event_Shown();

 private:
  // Holds the session's popup guard at 22 for its lifetime, so that the popups' change handlers
  // ignore the rows and selections the view sets itself.
  class PopupGuard {
   public:
    PopupGuard();
    ~PopupGuard();
    PopupGuard(const PopupGuard&) = delete;
    PopupGuard& operator=(const PopupGuard&) = delete;
  };

  // The unit of the session's panel, read afresh; none when there is no panel or element.
  static xml::Node Unit();
  // One step of the factory reset; a failure leaves goCounter where it was.
  void FactoryResetTick();
  // The stored side of the reset's last step: levels, colours and input functions, then saved.
  static void ResetStoredUnit(const xml::Node& unit, const std::string& mac);
  // The popups filled from the answer's status data ("base:multiplier-1:threshold:mode").
  void FillPopups(const std::string& status_data, bool dim_unit);
  // A chosen setting: wait a second for the unit to take it, then show its new status.
  void AfterConfiguring();
};

// "<mac> (<hex pairs>)": each "."-separated decimal field of `mac` as two upper-case hex
// digits (its last two), joined by ":".
std::string MacWithHexPairs(const std::string& mac);

// The seconds of a status answer as the view shows them ("#.###": .4, 1.25).
std::string AnswerSeconds(double seconds);

}  // namespace admin
