// The administration panels of the hue integration: the editor of one hue lamp inside an opened
// light setting (its part in the setting, its colour and its transition time), and the panel of
// one registered bridge with its pairing.
//
// The light-setting editor makes one per lamp of each hue bridge of the setting, appends it to
// the session's MyHueBulbControls, sets the two title-bar calls, fills it (Fill), embeds it 223
// pixels high and then sets doneSetup: until then the handlers only update the editor's own
// captions, enabled states and percentages; from then on every change is written to the lamp
// element, a colour change is sent to the lamp at once, and the title bar is marked for saving.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/xml_document.h"
#include "hue/bridge_rest.h"
#include "ui/ui.h"

namespace admin {

class hueBulbControl : public ui::Container {
 public:
  static constexpr int kHeight = 223;

  hueBulbControl();

  ui::Rectangle Rectangle1{this};
  ui::CheckBox Checkbox1{this};
  ui::Label Label1{this};
  ui::Slider Slider4{this};
  ui::Label Label2{this}, Label3{this}, Label4{this};
  ui::Label BulbName{this}, ID{this}, LampIndex{this};
  ui::Label ChannelSliderValR{this}, ChannelSliderValG{this}, ChannelSliderValB{this};
  ui::Slider Slider1{this}, Slider2{this}, Slider3{this};
  ui::Label RemoveUnit{this};

  bool doneSetup = false;
  // The lamp element of the setting's copy of the bridge.
  xml::Node BulbNode;

  // What the editor uses of the title bar of the opened setting (Session().MyListTitle), handed
  // over by the light-setting editor: set its save flag, read the setting id of its `id` label.
  std::function<void()> SetSaveOnClose;
  std::function<std::string()> TitleID;

  // Fills the editor from `lamp`, a lamp element of the copy of the bridge `bridge_id`: name,
  // number, part in the setting, colour and transition time. Writes and sends nothing while
  // doneSetup is false.
  void Fill(const xml::Node& lamp, const std::string& bridge_id);

  void Checkbox1_ValueChanged();
  void Slider4_ValueChanged();
  void Slider1_ValueChanged();
  void Slider2_ValueChanged();
  void Slider3_ValueChanged();
  void RemoveUnit_MouseUp();
  void RemoveUnit_MouseDown();

 private:
  // A colour slider moved: its percentage, then (once set up) the lamp's colour and preview.
  void ColourChanged(const ui::Slider& slider, ui::Label& percentage);
  void MarkForSaving();
};

// The panel of one registered hue bridge: its address, its id, its lamps and the "Authorize"
// button that pairs the daemon with it. Its creator (the unit view) sets UnitNode and the texts,
// lists the lamps or enables the button, and embeds it; the session's MyHueBridge holds it.
class HueBridge : public ui::Container {
 public:
  HueBridge();

  ui::Button AuthorizeBtn{this};
  ui::Label Label1{this}, Label2{this}, Label3{this};
  // One line per lamp, each ended by a line break.
  ui::Label BridgeStatus{this};
  ui::Label Label5{this};
  ui::Label bridgeID{this}, bridgeIP{this};

  // The bridge's own element in the unit registry, not a copy.
  xml::Node UnitNode;

  // Asks the bridge for a user name (its link button must be pressed), stores it, appends the
  // lamps it lists beyond the unit's lamp elements, lists every lamp element and saves the
  // lights store. Nothing when the bridge accepts the stored user name or does not answer. The
  // press is answered once the bridge has (its probe, pairing and lamp list up to 4, 4 and 5 s).
  void AuthorizeBtn_Action();

 private:
  void Pair(const std::string& pairing);
  void TakeLampList(const std::string& answer);
};

// The completion for a bridge request made in an event of `view`'s session that takes up to
// `limit`: the event's answer is held until `step` has run with the bridge's answer on the view,
// as a part of that event. `step` does not run once the view has closed or the answer has gone
// out (past `limit` and a margin). Outside an event `step` runs with the view's session current.
LumivantaModule::BridgeAnswer ContinueAfterBridge(ui::Container& view, std::chrono::seconds limit,
                                                  std::function<void(const std::string&)> step);

}  // namespace admin
