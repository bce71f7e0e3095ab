// What the alarm does when it is triggered in each state: the nine popups of the reaction grid,
// each editing one attribute of one state element under `actions`.
#include <span>
#include <stdexcept>
#include <string>

#include "admin/alarm/alarm_config.h"
#include "admin/alarm/light_rows.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"

namespace admin {

namespace {

enum class Family { kLight, kRecording, kEmail };

struct ReactionPopup {
  ui::PopupMenu AlarmConfig::*popup;
  const char* state;  // the state element
  Family family;
};
constexpr ReactionPopup kReactionPopups[] = {
    {&AlarmConfig::PopupMenu1, "disarmed", Family::kLight},
    {&AlarmConfig::PopupMenu2, "homearmed", Family::kLight},
    {&AlarmConfig::PopupMenu3, "armed", Family::kLight},
    {&AlarmConfig::PopupMenu4, "disarmed", Family::kRecording},
    {&AlarmConfig::PopupMenu5, "homearmed", Family::kRecording},
    {&AlarmConfig::PopupMenu6, "armed", Family::kRecording},
    {&AlarmConfig::PopupMenu7, "disarmed", Family::kEmail},
    {&AlarmConfig::PopupMenu8, "homearmed", Family::kEmail},
    {&AlarmConfig::PopupMenu9, "armed", Family::kEmail},
};

struct NumberRow {
  const char* text;
  int value;
};
// The recording time in seconds.
constexpr NumberRow kRecordingRows[] = {
    {"Do not record any video", 0},           {"1 minute from active cameras", 60},
    {"5 minutes from active cameras", 300},   {"10 minutes from active cameras", 600},
    {"15 minutes from active cameras", 900},  {"20 minutes from active cameras", 1200},
    {"30 minutes from active cameras", 1800},
};
// The AlertMode: which e-mails an alarm in the state sends.
constexpr NumberRow kAlertRows[] = {
    {"Off (do not send emails)", 0},
    {"  Alarm emails only", 1},
    {"  Camera images only", 2},
    {"On (send all emails)", 10},
};

const char* AttributeOf(Family family) {
  switch (family) {
    case Family::kLight:
      return "setting";
    case Family::kRecording:
      return "recdur";
    case Family::kEmail:
      return "alert";
  }
  return "";
}

xml::Node StateElement(const char* name) {
  return XMLHelper::FindNodeNameInXMLDocument(LumivantaModule::Module().AlarmXML, name);
}

// Adds the rows, selecting the one whose value equals the stored number (a missing or malformed
// text reads as 0). A missing state element throws after the first row.
void FillNumberRows(ui::PopupMenu& popup, std::span<const NumberRow> rows, const xml::Node& state,
                    const char* attribute) {
  for (const NumberRow& row : rows) {
    popup.AddRow(row.text, std::to_string(row.value));
    if (core::Val(state.Attribute(attribute)) == row.value)
      popup.SetListIndex(popup.RowCount() - 1);
  }
}

void FillReaction(ui::PopupMenu& popup, const ReactionPopup& reaction) {
  const xml::Node state = StateElement(reaction.state);
  switch (reaction.family) {
    case Family::kLight:
      FillLightRows(popup, state.Attribute("setting"));
      break;
    case Family::kRecording:
      try {
        FillNumberRows(popup, kRecordingRows, state, "recdur");
      } catch (...) {
      }
      break;
    case Family::kEmail:
      FillNumberRows(popup, kAlertRows, state, "alert");
      break;
  }
}

}  // namespace

void AlarmConfig::ConnectReactions() {
  for (const ReactionPopup& reaction : kReactionPopups) {
    ui::PopupMenu& popup = this->*reaction.popup;
    popup.Open.Connect([&popup, &reaction] { FillReaction(popup, reaction); });
    popup.SelectionChanged.Connect([this, &popup, &reaction] {
      if (!DoneSetup || popup.ListIndex() < 0) return;
      try {
        const xml::Node state = StateElement(reaction.state);
        if (!state) return;
        state.SetAttribute(AttributeOf(reaction.family), popup.RowTag(popup.ListIndex()));
        SaveAlarmOnClose = true;
      } catch (...) {
      }
    });
  }
}

}  // namespace admin
