// The light-setting views in a real admin session over a small lights store: three settings
// (two in the zone "Downstairs", one of them also in "Upstairs"), schedules of two of them, a
// light unit and a hue bridge in the registry. Opening a setting's editor is recorded, not built.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/light_settings/light_setting_list_item.h"
#include "admin/light_settings/light_settings.h"
#include "admin/light_settings/list_title.h"
#include "admin/view_fixture.h"
#include "core/xml_document.h"

namespace admintest {

inline constexpr const char* kEvening = "L-20250101120000";
inline constexpr const char* kMorning = "L-20250101120001";
inline constexpr const char* kNight = "L-20250101120002";
inline constexpr const char* kDownstairs = "Z-20250101120000";
inline constexpr const char* kUpstairs = "Z-20250101120001";
inline constexpr const char* kKitchenMac = "00:11:22:33:44:01";
inline constexpr const char* kBridgeMac = "001788fffe000001";

inline constexpr const char* kSettingsStore =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>
<unit mac="00:11:22:33:44:01" name="Kitchen" type="LED5.1" channels="2" ip="10.77.0.2" port="1000"><ch1 color="R">Red</ch1><ch2 color="G">Green</ch2></unit>
<unit mac="001788fffe000001" id="001788fffe000001" usr="key" name="Hue Bridge" type="hue"><ch1 lampid="7">Lamp</ch1></unit>
</units></myunits>
<mysettings>
<setting id="L-20250101120000" name="Evening" access="10"><zones><zone zid="Z-20250101120000"/></zones><units/></setting>
<setting id="L-20250101120001" name="Morning"><zones><zone zid="Z-20250101120000"/><zone zid="Z-20250101120001"/></zones><units/></setting>
<setting id="L-20250101120002" name="Night"><units/></setting>
</mysettings>
<myschedules><schedule setting="L-20250101120000" name="Evening"/><schedule setting="L-20250101120001" name="Morning"/></myschedules>
<myzones><zone id="Z-20250101120000" name="Downstairs" access="20"/><zone id="Z-20250101120001" name="Upstairs"/></myzones>
<myscenarios/></LumivantaLight>)";

// The fixture store with `from` replaced by `to`.
inline std::string StoreWith(const std::string& from, const std::string& to) {
  std::string store = kSettingsStore;
  const auto at = store.find(from);
  if (at == std::string::npos) throw std::logic_error("not in the store: " + from);
  return store.replace(at, from.size(), to);
}

struct ListedRow {
  std::string id, name;
  int top;
  bool operator==(const ListedRow&) const = default;
};

inline void PrintTo(const ListedRow& row, std::ostream* out) {
  *out << "{" << row.id << ", " << row.name << ", " << row.top << "}";
}

class LightSettingViewTest : public ViewTest {
 protected:
  LightSettingViewTest() {
    module.LumivantaLightXML = xml::Document::Parse(kSettingsStore);
    admin::InstallLightSettingViews(services->Views);
    services->Views.Install(
        admin::PageView::ShowLightSetting,
        [this](admin::LumivantaAdminPage&, const std::string& id) { opened.push_back(id); });
  }

  // The list of all settings, as the menu's "Light Settings" row opens it.
  void ShowAll() {
    InSession([this] {
      CurrentPage().ClearList();
      CurrentSession().SelectedMenuItemID = "";
      CurrentPage().ListLightSettings();
    });
  }
  // The view of a zone, as the zone's menu row opens it.
  void ShowZone(const std::string& zone_id) {
    InSession([&] {
      CurrentSession().SelectedMenuItemID = zone_id;
      CurrentPage().ListLightSettings(zone_id);
    });
  }
  // Closes the pane's views, as the next view's ClearList does.
  void ClearPane() {
    InSession([this] { CurrentPage().ClearList(); });
  }

  // A title bar as the setting's editor makes it: the setting's name and id, its add popup
  // offering `macs`.
  admin::ListTitle& ShowSettingTitle(const std::string& setting_id,
                                     const std::vector<std::string>& macs = {}) {
    return InSession([&]() -> admin::ListTitle& {
      CurrentPage().ClearList();
      auto title = std::make_shared<admin::ListTitle>();
      CurrentSession().MyListTitle = title;
      title->MyTitle.SetText(Attribute("//setting[@id='" + setting_id + "']", "name"));
      title->id.SetText(setting_id);
      title->SetLocks(ui::Lock::Left | ui::Lock::Top | ui::Lock::Right);
      title->EmbedWithin(CurrentPage().CC2, 0, 0, CurrentPage().CC2.Width(), 134);
      for (const std::string& mac : macs) title->AddPopup.AddRow(mac, mac);
      if (!macs.empty()) title->AddPopup.SetListIndex(0);
      return *title;
    });
  }

  admin::ListTitle& Title() { return *CurrentSession().MyListTitle; }
  admin::LightSettingListItem& Row(std::size_t k) {
    return CurrentSession().MyLightSettingListItems[k];
  }
  std::vector<ListedRow> Rows() {
    std::vector<ListedRow> rows;
    const auto& items = CurrentSession().MyLightSettingListItems;
    for (std::size_t k = 0; k < items.size(); ++k)
      rows.push_back({items[k].ID.Text(), items[k].SettingName.Text(), items[k].Top()});
    return rows;
  }
  std::vector<std::string> AddPopupTags() {
    std::vector<std::string> tags;
    for (int row = 0; row < Title().AddPopup.RowCount(); ++row)
      tags.push_back(Title().AddPopup.RowTag(row));
    return tags;
  }

  std::string Attribute(const std::string& xpath, const std::string& name) {
    return module.LumivantaLightXML.SelectFirst(xpath).Attribute(name);
  }
  bool Saved() { return std::filesystem::exists(module.LumivantaLightXMLFile); }
  // The saved store, parsed.
  xml::Document SavedStore() { return xml::Document::Parse(LightsFile()); }

  // The ids the setting editor was opened with.
  std::vector<std::string> opened;
};

}  // namespace admintest
