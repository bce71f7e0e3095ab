// Opening a registered unit: the unit's element is found by its MAC and shown by its kind.
#include "admin/light_units/hue_bridge_view.h"
#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_units.h"
#include "core/lumivanta_module.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

constexpr int kPanelHeight = 627;
// Units of this version have no inputs: only "Status" and "Default".
constexpr std::int64_t kWithoutInputs = 51;
// Units of a later version have a seventh input.
constexpr std::int64_t kLastWithSixInputs = 31;

void ShowLightUnitPanel(LumivantaAdminPage& page, const xml::Node& unit) {
  using enum ui::Lock;
  auto panel = std::make_shared<LightUnit>();
  Session().MyLightUnit = panel;
  panel->UnitNode = unit;
  panel->ID.SetText(unit.Attribute("mac"));
  panel->UnitName.SetText(unit.Attribute("name"));
  panel->SetLocks(Left | Top | Right);
  // A type whose version cannot be read leaves the panel unshown and the unit unasked.
  const std::optional<std::int64_t> version = TabVersion(unit.Attribute("type"));
  if (!version) return;
  ui::SegmentedControl& tabs = panel->SegmentedControl1;
  if (*version == kWithoutInputs) {
    while (tabs.SegmentCount() > 2) tabs.RemoveSegment(tabs.SegmentCount() - 1);
  } else if (*version > kLastWithSixInputs) {
    tabs.AddSegment("V-IP 7");
  }
  panel->EmbedWithin(page.CC2, 0, 0, page.CC2.Width(), kPanelHeight);

  auto& module = LumivantaModule::Module();
  module.UDPSock1Mode = 20;
  // The receiver follows the answer with the contact types and the event broadcasts by itself.
  LumivantaModule::SendToUnit(unit,
                              units::UnitCommandPacket(units::UnitCommand::ReadInputFunctions));
}

}  // namespace

void ShowLightUnit(LumivantaAdminPage& page, const std::string& mac) {
  try {
    const auto& lights = LumivantaModule::Module().LumivantaLightXML;
    for (const xml::Node& unit : lights.Elements("//myunits/units/unit", "mac", mac)) {
      if (units::IsHueUnit(unit))
        ShowHueBridge(page, unit);
      else
        ShowLightUnitPanel(page, unit);
    }
  } catch (...) {
    // The view ends where it failed; what was shown stays.
  }
}

void InstallLightUnitViews(AdminViews& views) {
  views.Install(PageView::ShowLightUnit,
                [](LumivantaAdminPage& page, const std::string& mac) { ShowLightUnit(page, mac); });
}

}  // namespace admin
