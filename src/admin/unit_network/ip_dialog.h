// The network settings of one light unit, in the admin page's sheet IPDialog1: whether the unit
// takes its address by DHCP, its static address, gateway and netmask, whether it accepts UDP
// broadcast commands, and "Force IP" for a unit that no longer answers at its stored address.
//
// The conversation with the unit (units/ip_config_exchange.h) is paced by the browser timer
// Timer1, one datagram a tick: `timeout` counts 0..5 while a read-back waits for the answers,
// 1000..1017 through a DHCP save and 2000..2020 through a static save; both saves end with the
// unit storing and rebooting ("E"), a unit lookup ten ticks later and a new login four after.
//
// The opener (the unit's status view) sets UnitNode and calls Show:
//   IPDialog& dialog = IPDialog::Of(page);
//   dialog.UnitNode = unit;
//   dialog.Show();
// Every step reads the unit's `ip` from UnitNode again; the address written by a static save or
// Force IP stays in memory until something else saves the lights store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "ui/ui.h"

namespace admin {

class LumivantaAdminPage;

class IPDialog : public ui::Container {
 public:
  IPDialog();

  // The content of `page`'s IPDialog1, made and placed in it at the first use.
  static IPDialog& Of(LumivantaAdminPage& page);

  // Presents the sheet and logs in to the unit anew; returns at once.
  void Show();

  // The registry element of the unit whose settings are shown.
  xml::Node UnitNode;
  // The step counter of Timer1.
  std::int64_t timeout = 0;

  ui::Rectangle Rectangle1{this};
  ui::Label Label1{this};
  ui::Label Label5{this};
  ui::CheckBox Checkbox1{this};
  ui::Label Label6{this};
  ui::CheckBox Checkbox2{this};
  ui::Label Label2{this};
  ui::TextField TextField1{this};
  ui::Label Label3{this};
  ui::TextField TextField2{this};
  ui::Label Label4{this};
  ui::TextField TextField3{this};
  ui::ProgressWheel ProgressWheel1{this};
  ui::Button Button1{this};
  ui::Label InfoTxt{this};
  ui::Button Button2{this};
  ui::Button Button3{this};
  ui::Timer Timer1{this};

  // The exchange's operations.
  void UDPLogin();
  void UDPLogout();
  void ClearMyIPDialogData();

 private:
  void Event_Open();
  void Event_Shown();
  void Event_Close();
  void Label1_Shown(ui::Label& label);
  void InfoTxt_Shown(ui::Label& label);
  void Checkbox1_ValueChanged();
  void Checkbox2_ValueChanged();
  void Button1_Action();
  void Button2_Action();
  void Button3_Action();
  void Timer1_Action();

  // The read-back's tick, and its end without a complete set of answers.
  void ReadBack();
  void ReadBackTimedOut();
  // One tick of a save sequence entered at `base` (1000 or 2000) that sends `commands` on its
  // first ticks and "E" on the next.
  void SaveStep(std::int64_t base, const std::vector<std::string>& commands);
  // Sends `text` to the unit's address on port 65535; false when it could not.
  bool SendToUnit(const std::string& text);
  std::string UnitAddress() const;
  ui::Dialog& Sheet();
};

}  // namespace admin
