/*
 * Builds one row and turns its slider, mouse and drop events into calls on the lights store and
 * the page. The handlers that act on a setting read its id from the ID label, so whoever creates
 * the row must fill that label first. Deleting and dropping list the settings again, which closes
 * the row while its handler still runs; from then on they use only local copies.
 */
#include "admin/light_settings/light_setting_list_item.h"

#include <charconv>
#include <string>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "core/zones.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

// One slider step is 100 / 250 = 0.4 percent, so a single decimal shows every level exactly.
constexpr int kFullLevel = 250;

// Shows the list the rows belong to again: the zone's, or all settings for "".
void ListAgain(LumivantaAdminPage& page, const std::string& zone_id) {
  page.ClearList();
  if (zone_id.empty())
    page.ListLightSettings();
  else
    page.ListLightSettings(zone_id);
}

}  // namespace

// Level 1 gives "0.4" and keeps its decimal; level 125 gives "50.0", which is cut to "50".
std::string LevelPercentText(int level) {
  const double percent = 100.0 * (static_cast<double>(level) / kFullLevel);
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1);
  // to_chars writes no terminating null, so the end of the text must come from result.ptr.
  std::string text(buffer, result.ptr);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  if (text == "-0") text = "0";
  return text + "%";
}

LightSettingListItem::LightSettingListItem() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(500, 76);
  SetStyle(styles::MenuBkgnd::Shared());
  SetCursor(ui::Cursor::Inherit);
  SetZIndex(1);

  Lay(Slider1, {26, 40, 384, 18}, Left | Top | Right, Z{3}, ui::Cursor::PointingHand);
  Lay(ImageView1, {440, 22, 32, 32}, Top | Right, Z{5}, ui::Cursor::PointingHand);
  Lay(SettingName, {26, 12, 392, 22}, Left | Top | Right, styles::MenuTxtB::Shared(),
      "Light Setting", Z{1}, ui::Cursor::Arrow);
  // Depth 2 puts ID over the name, so a drag can start there, but under the slider, the mark and
  // the picture, which keep their own mouse events.
  Lay(ID, {0, 0, 500, 76}, Left | Top | Right | Bottom, styles::IDtxt::New(), "ID", Z{2},
      ui::Cursor::Arrow);
  Lay(DeleteSet, {470, 4, 25, 22}, Top | Right, styles::LablesRight::New(), "[X]", Z{4},
      ui::Cursor::PointingHand);
  Lay(SliderVal, {341, 27, 71, 18}, Top | Right, styles::LablesRight::New(), "0%", Z{6},
      ui::Cursor::Arrow);
  Slider1.SetMinimum(0);
  Slider1.SetMaximum(kFullLevel);
  Slider1.SetValue(0);
  Slider1.SetLiveScroll(true);
  // Made once: a list of every setting builds a thousand rows.
  static const std::string kEditorPicture = pictures::equalizer_32x32();
  ImageView1.SetPicture(kEditorPicture);
  DeleteSet.SetHelpTag("Delete Setting");

  // Connected after the slider has its range and start value, so that this setup cannot run
  // Slider1_ValueChanged while ID still holds its placeholder text.
  ID.Shown.Connect(this, &LightSettingListItem::ID_Shown);
  Slider1.ValueChanged.Connect(this, &LightSettingListItem::Slider1_ValueChanged);
  DeleteSet.MouseUp.Connect(this, &LightSettingListItem::DeleteSet_MouseUp);
  DeleteSet.MouseDown.Connect(this, &LightSettingListItem::DeleteSet_MouseDown);
  ImageView1.MouseDown.Connect(this, &LightSettingListItem::ImageView1_MouseDown);
  ImageView1.MouseUp.Connect(this, &LightSettingListItem::ImageView1_MouseUp);
  Shown.Connect(this, &LightSettingListItem::Event_Shown);
  DropObject.Connect(this, &LightSettingListItem::Event_DropObject);
  RunOpenPass();
}

void LightSettingListItem::Event_Shown() {
  SetAcceptsDrops(true);
}

void LightSettingListItem::ID_Shown() {
  ID.SetDragSource(true);
}

void LightSettingListItem::Slider1_ValueChanged() {
  const int level = Slider1.Value();
  SliderVal.SetText(LevelPercentText(level));
  // The cast matters: integer division would give 0 for every level below 250. Level 125 is sent
  // as 0.5.
  LumivantaModule::SetLightSetting(ID.Text(), static_cast<double>(level) / kFullLevel);
}

// The press only shows the wheel; the slow rebuilding waits for the release.
void LightSettingListItem::ImageView1_MouseDown() {
  Session().LumivantaAdminPage().ProgressWheelWin.SetVisible(true);
}

void LightSettingListItem::ImageView1_MouseUp() {
  Session().LumivantaAdminPage().ShowLightSetting(ID.Text());
}

void LightSettingListItem::DeleteSet_MouseDown() {
  Session().LumivantaAdminPage().ProgressWheelWin.SetVisible(true);
}

void LightSettingListItem::DeleteSet_MouseUp() {
  // Rebuilding the list closes this row: everything it needs is read first.
  const std::string setting_id = ID.Text();
  const std::string zone_id = ZoneID;
  LumivantaModule::State& module = LumivantaModule::Module();
  if (zone_id.empty()) {
    LumivantaModule::DeleteLightSetting(module.LumivantaLightXML, setting_id);
  } else {
    // In a zone's list the mark only unlinks the setting from that zone.
    const xml::Node link = module.LumivantaLightXML.SelectFirst(
        "//mysettings/setting[@id = $id]/zones/zone[@zid = $zone]",
        {{"id", setting_id}, {"zone", zone_id}});
    // The node is empty when the setting is no longer linked to the zone; the list is still
    // rebuilt and the store saved.
    if (link) link.Remove();
  }
  // Lists from the document in memory, so it need not wait for the file. The save after it uses
  // only `module`, which does not belong to the closed row.
  ListAgain(Session().LumivantaAdminPage(), zone_id);
  LumivantaModule::SaveLumivantaLightXML(module);
}

void LightSettingListItem::Event_DropObject(ui::Widget* source) {
  try {
    const auto* dragged = dynamic_cast<const ui::Label*>(source);
    // The cast also yields null for a null source, so both that and a widget other than a label
    // are ignored.
    if (!dragged) return;
    const std::string dragged_id = dragged->Text();
    const std::string zone_id = ZoneID;
    LumivantaModule::ReIndexSetting(LumivantaModule::Module(), dragged_id, ID.Text());
    ListAgain(Session().LumivantaAdminPage(), zone_id);
  } catch (...) {
    // A failed drop ends silently; a reorder already made stays saved.
  }
}

}  // namespace admin
