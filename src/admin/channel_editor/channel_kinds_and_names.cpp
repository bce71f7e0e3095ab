// A channel's name, kind and wattage, and the storing when the editor closes. Names and kinds are
// the unit's own: they go into every element of the unit in the store (and a kind into its input
// presets too); the wattage goes into the registry's element only. None of them is sent.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "admin/channel_editor/light_unit_control.h"
#include "admin/page/admin_session.h"
#include "core/lights_store.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/ignoring_case.h"
#include "platform/whole_number.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// The user pressed one of the editor's popups: only then is a selection change an edit.
constexpr std::int64_t kPopupPressed = 2;
constexpr std::int64_t kPopupsIdle = 0;

struct ChannelKind {
  const char* caption;
  const char* tag;
};
constexpr ChannelKind kKinds[] = {
    {"White Dimmer", "w"}, {"Red Dimmer", "r"}, {"Green Dimmer", "g"},
    {"Blue Dimmer", "b"},  {"NO On/Off", "NO"}, {"NC On/Off - Read the Docs!", "NC"},
};
constexpr int kMostListedWatts = 36;
constexpr char kCustomWatts[] = "-10";
constexpr char kCustomWattsDefault[] = "72";
constexpr auto kSettleAfterStoring = std::chrono::milliseconds(600);

bool IsRelayKind(const std::string& kind) {
  return platform::EqualsIgnoringCase(kind, "NO") || platform::EqualsIgnoringCase(kind, "NC");
}

// A relay holds no transition, and a level between off and LevelKeep means on.
void ClampToRelay(const xml::Node& channel) {
  channel.SetAttribute("dimspeed", "0");
  const double value = core::Val(channel.Attribute("value"));
  if (value > 1 && value < 251) channel.SetAttribute("value", "1");
}

// The channel's name is the text before its first element; a channel stored without one gets it.
void SetChannelName(const xml::Node& channel, const std::string& name) {
  const xml::Node first = channel.FirstChild();
  if (first && first.IsText()) {
    first.SetText(name);
    return;
  }
  const xml::Node text = channel.AppendText(name);
  if (first) channel.InsertBefore(text, first);
}

}  // namespace

void LightUnitControl::EditName_MouseUp(int row) {
  Handling handling(*this);
  UserEdit(handling);
  if (EditChNameFld.Visible()) {
    CommitRename();
    if (row == ChannelIndex) {
      EditChNameFld.SetVisible(false);
      return;
    }
  }
  OpenRename(row);
}

void LightUnitControl::OpenRename(int row) {
  ChannelIndex = row;
  EditChNameFld.SetTop(ChannelCheckBoxes[row].Top() - 2);
  EditChNameFld.SetText(ChannelCheckBoxes[row].Caption());
  EditChNameFld.SetVisible(true);
  EditChNameFld.SetFocus();
}

void LightUnitControl::CommitRename() {
  if (EditChNameFld.Text().empty()) EditChNameFld.SetText("Untitled");
  const std::string name = EditChNameFld.Text();
  ui::CheckBox* box = ChannelCheckBox(ChannelIndex);
  if (!box) return;
  const auto row = static_cast<std::size_t>(ChannelIndex);
  for (const xml::Node& unit :
       LumivantaModule::Module().LumivantaLightXML.Elements("//unit", "mac", UnitID))
    if (const xml::Node channel = unit.ElementAt(row)) SetChannelName(channel, name);
  box->SetCaption(name);
}

void LightUnitControl::EditChNameFld_KeyPressed(int key) {
  Handling handling(*this);
  UserEdit(handling);
  if (key == 13) {
    CommitRename();
    EditChNameFld.SetVisible(false);
  }
  SaveOnClose = true;
}

void LightUnitControl::ColorPopupMenu_Open(int row) {
  Session().MouseIsDown = kPopupsIdle;
  ui::PopupMenu& popup = ColorPopupMenus[row];
  for (const ChannelKind& kind : kKinds) popup.AddRow(kind.caption, kind.tag);
  popup.SetListIndex(0);
}

void LightUnitControl::ColorPopupMenu_MouseDown() {
  Session().MouseIsDown = kPopupPressed;
}

void LightUnitControl::ColorPopupMenu_SelectionChanged(int row) {
  Handling handling(*this);
  if (Session().MouseIsDown != kPopupPressed) return;
  UserEdit(handling);
  const ui::PopupMenu& popup = ColorPopupMenus[row];
  const std::string kind = popup.RowTag(popup.ListIndex());
  const bool relay = IsRelayKind(kind);
  const std::string channel_name = "ch" + std::to_string(row + 1);
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;

  for (const xml::Node& unit : lights.Elements("//unit", "mac", UnitID)) {
    for (const xml::Node& channel : unit.ElementChildren(channel_name)) {
      channel.SetAttribute("color", kind);
      if (relay) ClampToRelay(channel);
    }
  }
  if (const xml::Node registered =
          lights.FirstElement("/LumivantaLight/myunits/units/unit", "mac", UnitID)) {
    for (int n = 1; n <= 7; ++n) {
      const xml::Node preset =
          XMLHelper::FindNodeNameInXMLNode(registered, "btn" + std::to_string(n));
      if (!preset) continue;
      const xml::Node channel = preset.ElementAt(static_cast<std::size_t>(row));
      if (!channel) continue;
      channel.SetAttribute("color", kind);
      if (relay)
        ClampToRelay(channel);
      else
        MarkChanged();
    }
  }

  // The row's sliders follow the kind; their handlers store and preview what changes.
  ui::Slider& level = ChannelSliders[row];
  ui::Slider& speed = TransSliders[row];
  if (relay) {
    level.SetMaximum(1);
    speed.SetValue(0);
    speed.SetMaximum(0);
    SaveOnClose = true;
  } else {
    level.SetMaximum(250);
    if (level.Value() == 1) level.SetValue(250);
    speed.SetMaximum(80);
    speed.SetValue(10);
  }
  Session().MouseIsDown = kPopupsIdle;
}

void LightUnitControl::WattagePopupMenu_Open(int row) {
  Session().MouseIsDown = kPopupsIdle;
  ui::PopupMenu& popup = WattagePopupMenus[row];
  for (int watts = 0; watts <= kMostListedWatts; ++watts)
    popup.AddRow(std::to_string(watts) + " W", std::to_string(watts));
  popup.AddRow("Custom", kCustomWatts);
  popup.SetListIndex(0);
}

void LightUnitControl::WattagePopupMenu_MouseDown() {
  Session().MouseIsDown = kPopupPressed;
}

void LightUnitControl::WattagePopupMenu_SelectionChanged(int row) {
  Handling handling(*this);
  if (Session().MouseIsDown != kPopupPressed) return;
  UserEdit(handling);
  ui::PopupMenu& popup = WattagePopupMenus[row];
  const std::string watts = popup.RowTag(popup.ListIndex());
  const xml::Node channel = UnitNode.ElementAt(static_cast<std::size_t>(row));
  if (!channel) throw std::out_of_range("the unit lacks channel " + std::to_string(row + 1));
  channel.SetAttribute("watt", watts);
  if (watts == kCustomWatts) {
    WattFlds[row].SetText(kCustomWattsDefault);
    channel.SetAttribute("watt", kCustomWattsDefault);
    WattFlds[row].SetVisible(true);
    popup.SetVisible(false);
  }
  SaveOnClose = true;
  Session().MouseIsDown = kPopupsIdle;
}

void LightUnitControl::WattFld_KeyPressed(int row) {
  Handling handling(*this);
  UserEdit(handling);
  ui::TextField& field = WattFlds[row];
  const std::string watts =
      std::to_string(platform::SaturatedWholeNumber<std::int64_t>(core::Val(field.Text())));
  // The handler sees the text with the key in it: a decimal point just typed stays, so that
  // "12.7" typed key by key ends as 12 and not as 127.
  if (field.Text() != watts + ".") field.SetText(watts);
  const xml::Node channel = UnitNode.ElementAt(static_cast<std::size_t>(row));
  if (!channel) throw std::out_of_range("the unit lacks channel " + std::to_string(row + 1));
  channel.SetAttribute("watt", watts);
  SaveOnClose = true;
}

void LightUnitControl::Event_Close() {
  if (!Changed) return FinishClosing();
  if (BtnIndex == 0)
    LumivantaModule::StoreLumivantaDefaultLights(UnitNode);
  else
    LumivantaModule::StoreLumivantaBtnValues(UnitNode, BtnIndex);
  // Time for the unit to take the frame before anything else of the session reaches it.
  Session().SettleUnits(kSettleAfterStoring, [self = std::static_pointer_cast<LightUnitControl>(
                                                  shared_from_this())] { self->FinishClosing(); });
}

void LightUnitControl::FinishClosing() {
  Changed = false;
  if (SaveOnClose && LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module()))
    SaveOnClose = false;
}

}  // namespace admin
