/*
 * Builds the title bar and turns its clicks into edits of the lights document in memory. The
 * hidden id label names the record to edit, and its first letter decides between zone and light
 * setting, so a view must fill it before the user can act. Edits raise SaveOnClose, which
 * Event_Close reads to decide whether to write the file. Adding also has the page rebuild the
 * view, which closes this bar in the middle of its own handler.
 */
#include "admin/light_settings/list_title.h"

#include <string>

#include "admin/light_settings/record_kind.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/light_settings.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_document.h"
#include "core/zones.h"

namespace admin {

namespace {

// The access levels a zone or setting can be restricted to: LoginLevels of the mobile pages.
struct AccessRow {
  const char* text;
  // Becomes the row's tag: ShowAccessLevel compares it as a number, and
  // PopupMenu1_SelectionChanged stores it as text in the record's access attribute.
  const char* level;
};
constexpr AccessRow kAccessRows[] = {
    {"Lighting Controllers", "10"},
    {"Lighting & Alarm Controllers", "20"},
    {"Administrators", "100"},
};

constexpr int kReturnKey = 13;

// A node refers to its element in the document, so writing through a const node changes the store.
// An empty list changes nothing.
void SetAttributeOfAll(const std::vector<xml::Node>& nodes, const char* attribute,
                       const std::string& value) {
  for (const xml::Node& node : nodes) node.SetAttribute(attribute, value);
}

}  // namespace

ListTitle::ListTitle() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(632, 134);
  SetStyle(styles::Bkgnd::New());
  SetZIndex(1);

  Lay(Separator1, {20, 122, 592, 2}, Left | Right | Bottom, Z{3});
  Lay(ImageView1, {536, 22, 16, 16}, Top | Right, Z{5}, ui::Cursor::PointingHand);
  Lay(MyTitle, {106, 20, 420, 22}, Left | Top | Right, styles::Title::New(), "Untitled", Z{1},
      ui::Cursor::Arrow);
  Lay(id, {441, 2, 171, 18}, Top | Right, styles::LablesRight::New(), "Untitled", Z{2},
      ui::Cursor::Arrow);
  // Lies over MyTitle at the same left edge and width, so the visible field covers the name being
  // edited.
  Lay(editFld, {106, 22, 420, 22}, Left | Top | Right, styles::BtnsFlds::New(), Z{4});
  Lay(AddPopup, {106, 88, 205, 22}, Left | Right | Bottom, Z{6});
  Lay(AddBtn, {323, 88, 203, 22}, Right | Bottom, kAddUnitCaption, Z{7});
  Lay(Label1, {106, 54, 205, 22}, Left | Top | Right, styles::MenuTxtRight::New(),
      "Restrict access to:", Z{8}, ui::Cursor::Arrow);
  Lay(PopupMenu1, {323, 54, 203, 22}, Top | Right, Z{9});
  ImageView1.SetPicture(pictures::edit_16x16());
  id.SetVisible(false);
  editFld.SetVisible(false);
  // PopupMenu1_SelectionChanged ignores a disabled popup, so nothing can be written until
  // PopupMenu1_Open has added the rows.
  PopupMenu1.SetEnabled(false);

  CloseEvent.Connect(this, &ListTitle::Event_Close);
  MyTitle.MouseUp.Connect(this, &ListTitle::MyTitle_MouseUp);
  editFld.KeyPressed.Connect(this, &ListTitle::editFld_KeyPressed);
  ImageView1.MouseUp.Connect(this, &ListTitle::ImageView1_MouseUp);
  AddBtn.Action.Connect(this, &ListTitle::AddBtn_Action);
  PopupMenu1.Open.Connect(this, &ListTitle::PopupMenu1_Open);
  PopupMenu1.SelectionChanged.Connect(this, &ListTitle::PopupMenu1_SelectionChanged);
  // Comes last because PopupMenu1_Open must be connected before the open pass runs.
  RunOpenPass();
}

// An access of "20" matches the second tag and selects row 1. Needs the rows that PopupMenu1_Open
// adds.
void ListTitle::ShowAccessLevel(const std::string& access) {
  const double level = core::Val(access);
  for (int row = 0; row < PopupMenu1.RowCount(); ++row) {
    if (core::Val(PopupMenu1.RowTag(row)) != level) continue;
    // Disabling makes PopupMenu1_SelectionChanged return at once, so showing the stored level
    // neither rewrites it nor raises SaveOnClose.
    PopupMenu1.SetEnabled(false);
    PopupMenu1.SetListIndex(row);
    PopupMenu1.SetEnabled(true);
  }
}

// --- renaming ---

void ListTitle::MyTitle_MouseUp() {
  ToggleRename();
}

void ListTitle::ImageView1_MouseUp() {
  ToggleRename();
}

// The first click opens the field with the current name; a click while it is open commits, just as
// the return key does.
void ListTitle::ToggleRename() {
  if (editFld.Visible()) {
    CommitRename();
    return;
  }
  editFld.SetText(MyTitle.Text());
  editFld.SetVisible(true);
  editFld.SetFocus();
}

void ListTitle::editFld_KeyPressed(int key) {
  if (key == kReturnKey) CommitRename();
  SaveOnClose = true;
}

void ListTitle::CommitRename() {
  // A record is never left without a name: an emptied field becomes "Untitled".
  if (editFld.Text().empty()) editFld.SetText("Untitled");
  const std::string name = editFld.Text();
  const std::string record = id.Text();
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  if (IsZoneId(record)) {
    SetAttributeOfAll(lights.Elements("//myzones/zone", "id", record), "name", name);
    // The menu shows the zones by name, so it has to be rebuilt after a zone is renamed.
    Session().LumivantaAdminPage().ShowMainMenu();
  } else {
    SetAttributeOfAll(lights.Elements("//setting", "id", record), "name", name);
    // Schedules carry their own copy of the setting's name and would otherwise go on showing the
    // old one.
    SetAttributeOfAll(lights.Elements("//myschedules/schedule", "setting", record), "name", name);
  }
  // A name that came without a key press (pasted with the mouse, completed by the browser) must
  // reach the file too.
  if (name != MyTitle.Text()) SaveOnClose = true;
  // Must follow the comparison above, which needs the old title.
  MyTitle.SetText(name);
  editFld.SetVisible(false);
}

// --- access level ---

void ListTitle::PopupMenu1_Open() {
  for (const AccessRow& row : kAccessRows) PopupMenu1.AddRow(row.text, row.level);
  // Row 0 is only a starting choice. The id label still holds its placeholder here, so the
  // selection must not be taken for an edit.
  PopupMenu1.SetEnabled(false);
  PopupMenu1.SetListIndex(0);
  PopupMenu1.SetEnabled(true);
}

void ListTitle::PopupMenu1_SelectionChanged() {
  // Disabled means the program is selecting, not the user; a negative index means there is no row
  // whose tag could be read.
  if (!PopupMenu1.Enabled() || PopupMenu1.ListIndex() < 0) return;
  const std::string record = id.Text();
  const std::string level = PopupMenu1.RowTag(PopupMenu1.ListIndex());
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  if (IsZoneId(record))
    SetAttributeOfAll(lights.Elements("//myzones/zone", "id", record), "access", level);
  else
    SetAttributeOfAll(lights.Elements("//setting", "id", record), "access", level);
  SaveOnClose = true;
}

// --- adding ---

void ListTitle::AddBtn_Action() {
  const int row = AddPopup.ListIndex();
  if (row < 0) return;
  const std::string chosen = AddPopup.RowTag(row);
  // The caption decides what the tag means: a unit's mac under kAddUnitCaption, a setting's id
  // under any other.
  if (xml::NamesEqualIgnoringCase(AddBtn.Caption(), kAddUnitCaption))
    AddUnitToSetting(chosen);
  else
    LinkSettingToZone(chosen);
}

void ListTitle::LinkSettingToZone(const std::string& setting_id) {
  const std::string zone_id = id.Text();
  LumivantaModule::AddSettingToZone(LumivantaModule::Module().LumivantaLightXML, setting_id,
                                    zone_id);
  // Must be set before the rebuild, because Event_Close reads it while the old view is being
  // closed.
  SaveOnClose = true;
  // Rebuilding the list closes this bar, which saves the link.
  Session().LumivantaAdminPage().ListLightSettings(zone_id);
}

void ListTitle::AddUnitToSetting(const std::string& mac) {
  const std::string setting_id = id.Text();
  const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
  const xml::Node setting = lights.FirstElement("//setting", "id", setting_id);
  const xml::Node unit =
      setting ? lights.FirstElement("//myunits/units/unit", "mac", mac) : xml::Node();
  // An unknown setting also leaves `unit` empty, so this one test covers both failed lookups;
  // nothing is added and the view stays open.
  if (!unit) {
    SaveOnClose = true;
    return;
  }
  LumivantaModule::AddUnitToLightSetting(setting, unit);
  SaveOnClose = true;
  // Rebuilding the editor closes this bar, which saves the addition.
  Session().LumivantaAdminPage().ShowLightSetting(setting_id);
}

// --- closing ---

void ListTitle::Event_Close() {
  // A bar that was only looked at closes without writing the file.
  if (SaveOnClose) LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
}

}  // namespace admin
