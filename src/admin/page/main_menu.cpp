// The building of the navigation menu from the session's section flags and the stores.
#include <memory>
#include <string>
#include <vector>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/lumivanta_module.h"

namespace admin {

namespace {

constexpr int kRowHeight = 26;
constexpr const char* kBullet = "\xE2\x80\xA2 ";

// A row of the Schedules section. `type` is 60 plus the day class, which the click handler
// subtracts again, so both sides have to keep the same base.
struct DayClassRow {
  std::int64_t type;
  const char* text;
};
// Sunday has the lowest weekday code but comes last.
constexpr DayClassRow kDayClassRows[] = {
    {60, "• Every day"}, {68, "• Weekdays"},   {69, "• Weekends"},  {62, "• Mondays"},
    {63, "• Tuesdays"},  {64, "• Wednesdays"}, {65, "• Thursdays"}, {66, "• Fridays"},
    {67, "• Saturdays"}, {61, "• Sundays"},
};

// Appends rows to the session's list and stacks them in the menu pane. One builder serves one
// rebuild: its offset starts at 0 and only grows, so the order of the calls is the order on
// screen.
class MenuBuilder {
 public:
  MenuBuilder(AdminSession& session, LumivantaAdminPage& page) : session_(session), page_(page) {}

  // A header row; `flag` is the section's flag, none for a header without an arrow.
  void Header(std::int64_t type, const char* text, const bool* flag) {
    MainMenuItem& row = Append();
    row.Label1.SetStyle(styles::MenuTxtB::Shared());
    row.Label1.SetText(text);
    row.ItemType = type;
    if (flag) {
      row.ImageView1.SetVisible(true);
      // A new row already carries the closed arrow from its constructor, so only an open section
      // needs its picture changed.
      if (*flag) row.ImageView1.SetPicture(pictures::f2());
    } else {
      row.ImageView1.SetVisible(false);
    }
    Place(row);
  }

  // A row of a store node: its key attribute is the row's ID.
  void NodeRow(std::int64_t type, const xml::Node& node, const char* key) {
    MainMenuItem& row = Append();
    // The ID is what a click puts into the session's selection, and from there it reaches the view
    // openers and the removal queries. It is the MAC for a unit and the `id` attribute for a zone
    // or camera.
    row.ID = node.Attribute(key);
    row.Label1.SetText(kBullet + node.Attribute("name"));
    row.ItemType = type;
    Place(row);
  }

  // A row without a store record; its ID stays empty, and the type alone tells a click what to
  // open.
  void FixedRow(std::int64_t type, const char* text) {
    MainMenuItem& row = Append();
    row.Label1.SetText(text);
    row.ItemType = type;
    Place(row);
  }

 private:
  // The reference stays good while more rows are added, since the vector holds pointers and growth
  // does not move the rows themselves.
  MainMenuItem& Append() {
    session_.MyMenuItems.push_back(std::make_shared<MainMenuItem>());
    return *session_.MyMenuItems.back();
  }

  // With Units closed and two zones under an open Light Settings, the tops are 0, 26, 52 and 78,
  // and Schedules follows at 104.
  void Place(MainMenuItem& row) {
    row.SetLocks(ui::Lock::Left | ui::Lock::Top | ui::Lock::Right);
    row.EmbedWithin(page_.CC1, 0, top_, page_.CC1.Width(), kRowHeight);
    top_ += kRowHeight;
  }

  AdminSession& session_;
  LumivantaAdminPage& page_;
  int top_ = 0;
};

}  // namespace

// Rebuilds the whole menu, so any change to a section flag or a store shows after this call. It
// also resets the selection: callers that still need the selected type or ID have to read them
// before.
void LumivantaAdminPage::ShowMainMenu() {
  AdminSession& session = Session();
  for (std::size_t i = 0; i < session.MyMenuItems.size(); ++i) {
    // The copied pointer keeps the row alive while it closes, and the index loop reads the list's
    // size afresh each time round.
    const std::shared_ptr<MainMenuItem> row = session.MyMenuItems[i];
    row->Close();
  }
  session.MyMenuItems.clear();
  session.SelectedMenuItemID = "";
  session.SelectedMenuItemType = kNoMenuItem;

  const LumivantaModule::State& module = LumivantaModule::Module();
  MenuBuilder menu(session, *this);

  // The header is always added and the flag decides only whether its records follow, so a closed
  // section can still be opened.
  menu.Header(kUnitsHeader, "Lumivanta Units", &session.ExpandedUnits);
  if (session.ExpandedUnits)
    for (const xml::Node& unit : module.LumivantaLightXML.Elements("//myunits/units/unit"))
      menu.NodeRow(kUnitRow, unit, "mac");

  menu.Header(kSettingsHeader, "Light Settings", &session.ExpandedSettings);
  if (session.ExpandedSettings)
    for (const xml::Node& zone : module.LumivantaLightXML.Elements("//myzones/zone"))
      menu.NodeRow(kZoneRow, zone, "id");

  menu.Header(kSchedulesHeader, "Schedules", &session.ExpandedSchedules);
  if (session.ExpandedSchedules)
    for (const DayClassRow& day : kDayClassRows) menu.FixedRow(day.type, day.text);

  menu.Header(kScenariosHeader, "Scenarios", nullptr);

  menu.Header(kAlarmHeader, "Alarm Config", &session.ExpandedCams);
  if (session.ExpandedCams) {
    for (const xml::Node& cam : module.AlarmXML.Elements("//cams/cam"))
      menu.NodeRow(kCameraRow, cam, "id");
    menu.FixedRow(kRecordingsRow, "• Recordings");
  }
}

}  // namespace admin
