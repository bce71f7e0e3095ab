// The lists of light settings in the content pane: all settings, or the view of one zone (its
// title bar, then the settings linked to it). Both only read the lights store; the page clears
// the pane before and hides the busy wheel after.
#include "admin/light_settings/light_setting_lists.h"

#include <memory>
#include <string>
#include <vector>

#include "admin/light_settings/light_setting_list_item.h"
#include "admin/light_settings/list_title.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "core/light_settings.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"

namespace admin {

namespace {

constexpr int kRowHeight = 76;
constexpr int kTitleHeight = 134;

// Places `view` across the content pane at `top`, growing with the pane's width only.
void PlaceInPane(LumivantaAdminPage& page, ui::Container& view, int top, int height) {
  using enum ui::Lock;
  view.SetLocks(Left | Top | Right);
  view.EmbedWithin(page.CC2, 0, top, page.CC2.Width(), height);
}

// Appends the row of `setting` at `top`, a row of the list of `zone_id` ("": of all settings).
void AddRow(LumivantaAdminPage& page, const xml::Node& setting, const std::string& zone_id,
            int top) {
  AdminSession& session = Session();
  session.MyLightSettingListItems.push_back(std::make_shared<LightSettingListItem>());
  LightSettingListItem& row =
      session.MyLightSettingListItems[session.MyLightSettingListItems.size() - 1];
  row.ID.SetText(setting.Attribute("id"));
  row.SettingName.SetText(setting.Attribute("name"));
  row.ZoneID = zone_id;
  PlaceInPane(page, row, top, kRowHeight);
}

// The title bar of the zone `zone`, its add popup offering every setting.
ListTitle& AddZoneTitle(LumivantaAdminPage& page, const xml::Node& zone,
                        const std::vector<xml::Node>& settings) {
  auto title = std::make_shared<ListTitle>();
  Session().MyListTitle = title;
  title->MyTitle.SetText(zone.Attribute("name"));
  title->id.SetText(zone.Attribute("id"));
  PlaceInPane(page, *title, 0, kTitleHeight);
  title->AddBtn.SetCaption(kAddSettingCaption);
  title->ShowAccessLevel(zone.Attribute("access"));
  for (const xml::Node& setting : settings)
    title->AddPopup.AddRow(setting.Attribute("name"), setting.Attribute("id"));
  if (title->AddPopup.RowCount() > 0) title->AddPopup.SetListIndex(0);
  return *title;
}

// Takes a linked setting out of the add popup; an emptied popup disables adding.
void RemoveFromAddPopup(ListTitle& title, const std::string& setting_id) {
  const int row = title.AddPopup.FindRowTag(setting_id, ui::kIgnoringCase);
  if (row >= 0) title.AddPopup.RemoveRow(row);
  if (title.AddPopup.RowCount() == 0) {
    title.AddPopup.SetEnabled(false);
    title.AddBtn.SetEnabled(false);
  } else {
    title.AddPopup.SetListIndex(0);
  }
}

}  // namespace

void ListAllLightSettings(LumivantaAdminPage& page) {
  int top = 0;
  for (const xml::Node& setting :
       LumivantaModule::Module().LumivantaLightXML.Elements("//mysettings/setting")) {
    AddRow(page, setting, "", top);
    top += kRowHeight;
  }
}

void ListZoneLightSettings(LumivantaAdminPage& page, const std::string& zone_id) {
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  ListTitle* title = nullptr;
  int top = 0;
  if (const xml::Node zone = lights.FirstElement("//myzones/zone", "id", zone_id)) {
    title = &AddZoneTitle(page, zone, lights.Elements("//mysettings/setting"));
    top = kTitleHeight;
  }
  // Settings still linked to an id that names no zone are listed without a title bar.
  for (const xml::Node& setting : LumivantaModule::SettingsInZone(lights, zone_id)) {
    if (title) RemoveFromAddPopup(*title, setting.Attribute("id"));
    AddRow(page, setting, zone_id, top);
    top += kRowHeight;
  }
}

}  // namespace admin
