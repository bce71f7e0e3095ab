/*
 * Turns clicks, arrow presses and drops on a menu row into changes of the session and the page. A
 * press empties the content pane and shows the progress wheel; the release marks the row, records
 * the selection, sets the tool icons and opens the view for the row's type. The arrow instead
 * flips a section flag and rebuilds the menu. Rows are made by ShowMainMenu, which sets type and
 * ID after construction, and a rebuild discards them, so handlers must not use their own row after
 * one.
 */
#include "admin/page/main_menu_item.h"

#include <memory>
#include <string>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/zones.h"

namespace admin {

MainMenuItem::MainMenuItem() {
  using enum ui::Lock;
  using ui::Z;
  SetStyle(styles::MenuBkgnd::New());
  SetDesignSize(300, 26);
  SetCursor(ui::Cursor::PointingHand);
  SetZIndex(1);

  Lay(Label1, {33, 0, 267, 26}, Left | Top | Right, styles::MenuTxt::New(), "Lumivanta Units",
      Z{1});
  // Stacked above the label so that it receives a drop anywhere on the row, but below the arrow so
  // that it does not cover it.
  Lay(ImageView2, {0, 0, 300, 25}, Left | Top | Right, Z{2});
  Lay(ImageView1, {6, 1, 24, 24}, Left | Top, Z{3}, ui::Cursor::PointingHand);
  // The closed-section picture; the arrow stays hidden unless the menu builder finds that the row
  // heads a section.
  ImageView1.SetPicture(pictures::f1());
  ImageView1.SetVisible(false);

  MouseDown.Connect(this, &MainMenuItem::Event_MouseDown);
  MouseUp.Connect(this, &MainMenuItem::Event_MouseUp);
  ImageView2.Shown.Connect(this, &MainMenuItem::ImageView2_Shown);
  ImageView2.DropObject.Connect(this, &MainMenuItem::ImageView2_DropObject);
  ImageView1.MouseDown.Connect(this, &MainMenuItem::ImageView1_MouseDown);
  RunOpenPass();
}

// --- drop zone and section arrow ---

void MainMenuItem::ImageView2_Shown() {
  // Decided when the row is shown because the type is not yet set in the constructor. Only zones
  // take settings.
  if (ItemType == kZoneRow) ImageView2.SetAcceptsDrops(true);
}

// Adds the dragged setting to this row's zone and saves the lights store. The label's text is the
// setting's id and the row's ID is the zone's. A source that is not a label changes nothing, and
// an exception ends the drop without a message.
void MainMenuItem::ImageView2_DropObject(ui::Widget* source) {
  try {
    // The toolkit hands over only a control of this session that offers itself as a drag
    // source, so the setting's id is read from the server's own label.
    const auto* label = dynamic_cast<const ui::Label*>(source);
    if (!label) return;
    LumivantaModule::State& module = LumivantaModule::Module();
    LumivantaModule::AddSettingToZone(module.LumivantaLightXML, label->Text(), ID);
    LumivantaModule::SaveLumivantaLightXML(module);
  } catch (...) {
  }
}

// Opens or closes the row's section; a type without a flag leaves the flags alone, but the menu is
// still rebuilt.
void MainMenuItem::ImageView1_MouseDown() {
  AdminSession& session = Session();
  LumivantaAdminPage& page = session.LumivantaAdminPage();
  page.ProgressWheelWin.SetVisible(false);
  switch (ItemType) {
    case kUnitsHeader:
      session.ExpandedUnits = !session.ExpandedUnits;
      break;
    case kSettingsHeader:
      session.ExpandedSettings = !session.ExpandedSettings;
      break;
    case kSchedulesHeader:
      session.ExpandedSchedules = !session.ExpandedSchedules;
      break;
    case kAlarmHeader:
      session.ExpandedCams = !session.ExpandedCams;
      break;
    default:
      break;
  }
  // The rebuild below drops the selection, and these icons act on the selection, so they are
  // hidden with it.
  page.AddToMenu.SetVisible(false);
  page.RemoveFromMenu.SetVisible(false);
  page.AddToList.SetVisible(false);
  page.ClearList();
  // Last, because it closes and releases the rows, this one among them.
  page.ShowMainMenu();
}

// --- click on the row ---

void MainMenuItem::Event_MouseDown() {
  // Emptying the pane on the press closes the old views, which may save, before the release opens
  // the next one. The wheel shown here is hidden at the end of Event_MouseUp.
  LumivantaAdminPage& page = Session().LumivantaAdminPage();
  page.ClearList();
  page.ProgressWheelWin.SetVisible(true);
}

void MainMenuItem::Event_MouseUp() {
  AdminSession& session = Session();
  LumivantaAdminPage& page = session.LumivantaAdminPage();
  // Every row gets the plain style first, so no record of the previously selected row is needed.
  const auto unselected = styles::MenuBkgnd::Shared();
  for (std::size_t i = 0; i < session.MyMenuItems.size(); ++i)
    session.MyMenuItems[i]->SetStyle(unselected);
  SetStyle(styles::MenuBkgndSel::Shared());
  // The icons start hidden for each click, and a case shows only those that apply to its type.
  page.AddToMenu.SetVisible(false);
  page.RemoveFromMenu.SetVisible(false);
  page.AddToList.SetVisible(false);
  session.SelectedMenuItemType = ItemType;

  const AdminViews& views = session.Services().Views;
  switch (session.SelectedMenuItemType) {
    case kUnitsHeader:
      // Has to precede showing the button, since ClearList hides it.
      page.ClearList();
      page.DetectBtn.SetVisible(true);
      break;
    case kUnitRow:
      page.RemoveFromMenu.SetVisible(true);
      page.ClearList();
      session.SelectedMenuItemID = ID;
      page.ShowLightUnit(ID);
      break;
    case kSettingsHeader:
      page.RemoveFromMenu.SetVisible(false);
      page.AddToMenu.SetVisible(true);
      page.AddToList.SetVisible(true);
      page.ListLightSettings();
      // A header's ID is empty, so a setting added from here is not put into a zone;
      // AddToList_MouseUp looks at this ID.
      session.SelectedMenuItemID = ID;
      break;
    case kZoneRow:
      page.RemoveFromMenu.SetVisible(true);
      page.AddToMenu.SetVisible(true);
      page.AddToList.SetVisible(true);
      session.SelectedMenuItemID = ID;
      page.ListLightSettings(ID);
      break;
    case kSchedulesHeader:
      session.SelectedMenuItemID = ID;
      // A click on the header opens the section but never closes it; that is left to the arrow.
      if (!session.ExpandedSchedules) session.ExpandedSchedules = true;
      // Rebuilds the menu so that the day rows appear, which also discards this row and the
      // selection. Nothing of the row is read after it.
      page.ShowMainMenu();
      views.Open(PageView::ScheduleSettings, page);
      break;
    case kScenariosHeader:
      session.SelectedMenuItemID = "";
      page.ListLightScenarios();
      page.AddToList.SetVisible(true);
      break;
    case kAlarmHeader:
      views.Open(PageView::AlarmConfig, page);
      page.AddToMenu.SetVisible(true);
      break;
    case kCameraRow:
      // The camera view reads its camera's id from the selection as it is made and opened.
      session.SelectedMenuItemID = ID;
      views.Open(PageView::IPCam, page);
      page.AddToMenu.SetVisible(true);
      page.RemoveFromMenu.SetVisible(true);
      break;
    case kRecordingsRow:
      views.Open(PageView::Recordings, page);
      break;
    default:
      // Takes the day classes 60 to 69; 70 is already the Scenarios header. The Sundays row, 61,
      // opens the schedule of day class "1".
      if (session.SelectedMenuItemType > 59 && session.SelectedMenuItemType < 70) {
        page.ShowSchedule(std::to_string(session.SelectedMenuItemType - 60));
        session.SelectedMenuItemID = ID;
      }
      break;
  }
  page.ProgressWheelWin.SetVisible(false);
}

}  // namespace admin
