// The panel of one registered light unit: its name, its tabs ("Status", "Default", "Input 1" and
// up) and the settings of its wall inputs. The session's MyLightUnit holds the panel shown; the
// status view and the tab views read the unit through it.
//
// ShowLightUnit (light_units.h) makes the panel, sets UnitNode, ID and UnitName, fits the tabs to
// the unit and embeds it. A tab picked by the person builds the view below the tabs (the status
// view or the channel editor of the default lights or of one input's preset); an input tab also
// shows the input's function, contact type and event broadcast, whose changes are stored and sent
// to the unit at once. An editor tab first reads what the unit has stored for it, holding the
// event's answer (not a thread) until the unit has answered or its time is up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/page/admin_views.h"
#include "core/xml_document.h"
#include "units/unit_command_packet.h"

namespace admin {

class LightUnitStatus;
class LightUnitControl;

// The unit's firmware number from its type: the last three characters with every "." removed,
// read as the decimal number they begin with ("LED5.1" 51, "PoE1.0" 10, "LED10.1" 1); 0 when they
// begin with no digit.
std::int64_t FirmwareVersion(std::string_view type);

// The unit's version as the choice of its tabs reads it: the type without its first three
// characters, split at ".", the first two pieces joined and read as a number ("LED10.1" 101,
// "LED5.1.7" 51). None when that text holds no ".".
std::optional<std::int64_t> TabVersion(std::string_view type);

// The function popup's rows for a firmware number: their texts, in order; a single row means the
// popup offers no choice.
std::vector<std::string> InputFunctionRows(std::int64_t firmware);
// An input's function code (`delay`) and the function popup's row, both ways.
int InputFunctionRow(std::int64_t firmware, std::int64_t code);
std::int64_t InputFunctionCode(std::int64_t firmware, int row);

class LightUnit : public ui::Container {
 public:
  LightUnit();
  ~LightUnit() override;

  // The registry's own element of the unit (myunits/units/unit), not a copy.
  xml::Node UnitNode;
  // The view of the tab shown: the status view or the channel editor, or none.
  std::shared_ptr<LightUnitStatus> MyLightUnitStatus;
  std::shared_ptr<LightUnitControl> MyLightUnitControl;
  // The tab the person picked last (0 "Status", 1 "Default", 2 to 8 inputs 1 to 7).
  std::int64_t SelectedSegment = 0;

  ui::Label UnitName{this};
  // The unit's MAC, exactly as its element stores it.
  ui::Label ID{this};
  ui::SegmentedControl SegmentedControl1{this};
  ui::ImageView ImageView1{this};
  ui::TextField editFld{this};
  ui::ProgressWheel ProgressWheel1{this};
  ui::PopupMenu DelayPopupMenu{this};
  ui::Label DelayLabel{this};
  ui::CheckBox UDPCheckBox{this};
  ui::PopupMenu NONCPopup{this};

  void Event_Shown();
  void SegmentedControl1_Action(int segment);
  void SegmentedControl1_MouseDown();
  void ImageView1_MouseUp();
  void editFld_KeyPressed(int key);
  void DelayPopupMenu_SelectionChanged();
  void DelayPopupMenu_Shown();
  void UDPCheckBox_ValueChanged();
  void UDPCheckBox_Shown();
  void NONCPopup_SelectionChanged();
  void NONCPopup_Shown();

 private:
  std::int64_t Firmware() const;
  // Renames the unit in its registry element and every copy, from the field.
  void CommitName();
  // Closes and forgets the view below the tabs.
  void CloseTabView();
  void OpenTab(int segment);
  // The rest of opening an editor tab, with what the unit has stored for it when it answered.
  void ShowEditor(const std::shared_ptr<LightUnitControl>& editor, int segment,
                  const std::optional<units::UnitCommandPacket>& stored);
  // Shows the input controls with the settings of `input` (its element `btnN`).
  void ShowInputSettings(const xml::Node& input, int segment);
  void HideInputSettings();
  // The element `btnN` of the selected tab's input, or none.
  xml::Node SelectedInput() const;

  class StoredLightsRead;
  // The read an editor tab being opened waits for; ended with the tab view.
  std::shared_ptr<StoredLightsRead> stored_read_;
};

}  // namespace admin
