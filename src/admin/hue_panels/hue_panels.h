// The administration panels of the hue integration: the editor of one hue lamp inside an opened
// light setting (its part in the setting, its colour and its transition time).
//
// The light-setting editor makes one per lamp of each hue bridge of the setting, appends it to
// the session's MyHueBulbControls, sets the two title-bar calls, fills it (Fill), embeds it 223
// pixels high and then sets doneSetup: until then the handlers only update the editor's own
// captions, enabled states and percentages; from then on every change is written to the lamp
// element, a colour change is sent to the lamp at once, and the title bar is marked for saving.
#pragma once

#include <functional>
#include <string>

#include "core/xml_document.h"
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

}  // namespace admin
