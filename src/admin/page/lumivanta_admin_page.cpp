/*
 * Lays out the administration page and routes its events to the views of the content pane. The
 * constructor places the controls and connects their signals; Event_Shown then builds the menu and
 * may offer an update. A view is shown by emptying the pane with ClearList and calling the opener
 * installed for a PageView code, though ListLightSettings() without a zone leaves the emptying to
 * its caller. The open views are held in the session's slots, not in the page, so these methods
 * need a current session.
 */
#include "admin/page/lumivanta_admin_page.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "admin/page/admin_session.h"
#include "admin/page/held_wait.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/lumivanta_module.h"
#include "platform/clock.h"

namespace admin {

CC::CC(ui::Container* parent) : ui::Container(parent) {
  SetDesignSize(300, 64);
  SetCursor(ui::Cursor::Inherit);
  SetEnabled(true);
  SetVisible(true);
}

// Takes the largest unit out first and works on with the rest: 93784 seconds leave 7384 after 1
// day, 184 after 2 hours and 4 after 3 minutes. With -90 seconds the result is 0 days, 0 hours, -1
// minutes and -30 seconds.
std::string VersionAndUptimeText(int major, int minor, int release, double elapsed) {
  // Each step truncates towards zero, so a clock set back gives negative parts.
  const auto days = static_cast<std::int64_t>(elapsed / 86400);
  const auto hours = static_cast<std::int64_t>((elapsed - days * 86400.0) / 3600);
  const auto minutes = static_cast<std::int64_t>((elapsed - hours * 3600.0 - days * 86400.0) / 60);
  const auto seconds =
      static_cast<std::int64_t>(elapsed - minutes * 60.0 - hours * 3600.0 - days * 86400.0);
  return "Lumivanta Daemon " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(release) + "\nUptime is " + std::to_string(days) + " days, " +
         std::to_string(hours) + " hours, " + std::to_string(minutes) + " minutes and " +
         std::to_string(seconds) + " seconds";
}

LumivantaAdminPage::LumivantaAdminPage() {
  using enum ui::Lock;
  using ui::Z;
  SetStyle(styles::Bkgnd::New());
  SetDesignSize(880, 400);
  SetMinimumSize(880, 400);
  SetTitle("Lumivanta Daemon Admin");

  // A pane's size is the design size against which the views embedded in it are anchored.
  Lay(CC1, {0, 60, 220, 300}, Left | Top | Bottom, styles::tb::New(), Z{1});
  // The right edge, 220 + 660, meets the design width of 880, and the bottom at 360 leaves a
  // 40-pixel strip for the tool icons and the version label. Locked to all four sides, this pane
  // takes up the growth of the window while the menu column keeps its width.
  Lay(CC2, {220, 60, 660, 300}, Left | Top | Right | Bottom, styles::tbl::New(), Z{2});
  Lay(AddToMenu, {17, 368, 24, 24}, Left | Bottom, Z{3}, ui::Cursor::PointingHand);
  Lay(RemoveFromMenu, {53, 368, 24, 24}, Left | Bottom, Z{4}, ui::Cursor::PointingHand);
  Lay(AddToList, {257, 368, 24, 24}, Left | Bottom, Z{5}, ui::Cursor::PointingHand);
  Lay(RemoveFromList, {293, 368, 24, 24}, Left | Bottom, Z{6});
  Lay(DetectBtn, {276, 117, 268, 22}, Left | Top, styles::BtnsFlds::New(),
      "Detect Units on the LAN", Z{7}, ui::Cursor::PointingHand);
  Lay(ImageView1, {380, 10, 122, 40}, Top | Centred, Z{8});
  Lay(ImageView2, {828, 16, 32, 32}, Top | Right, Z{9}, ui::Cursor::PointingHand);
  Lay(Label1, {20, 20, 77, 22}, Left | Top, styles::MenuTxtB::New(), "< Home", Z{10},
      ui::Cursor::PointingHand);
  Lay(Label2, {521, 368, 339, 32}, Right | Bottom, styles::LablesRight::New(), Z{11},
      ui::Cursor::PointingHand);
  // Neither dialog is locked to an edge; the update dialog gets its working size in Event_Shown,
  // just before it is shown.
  Lay(UpdateDialog1, {20, 20, 300, 300}, None, Z{12});
  Lay(ProgressWheelWin, {232, 73, 32, 32}, Left | Top, Z{13});
  Lay(IPDialog1, {20, 20, 364, 276}, None, Z{14});

  CC1.SetScrollBars(true);
  CC2.SetScrollBars(true);
  AddToMenu.SetPicture(pictures::add_24x24());
  RemoveFromMenu.SetPicture(pictures::remov_24x24());
  AddToList.SetPicture(pictures::add_24x24());
  AddToList.SetHelpTag("Add New Setting");
  RemoveFromList.SetPicture(pictures::remov_24x24());
  ImageView1.SetPicture(pictures::adminlogoX1());
  ImageView2.SetPicture(pictures::equalizer_32x32());
  IPDialog1.SetMinimumSize(358, 192);
  // These controls depend on the selected menu row or on work in progress, so they start hidden
  // and the menu handlers show them when they apply.
  for (ui::Widget* hidden : std::initializer_list<ui::Widget*>{
           &AddToMenu, &RemoveFromMenu, &AddToList, &RemoveFromList, &DetectBtn, &ProgressWheelWin})
    hidden->SetVisible(false);

  Shown.Connect(this, &LumivantaAdminPage::Event_Shown);
  AddToMenu.MouseUp.Connect(this, &LumivantaAdminPage::AddToMenu_MouseUp);
  RemoveFromMenu.MouseUp.Connect(this, &LumivantaAdminPage::RemoveFromMenu_MouseUp);
  AddToList.MouseUp.Connect(this, &LumivantaAdminPage::AddToList_MouseUp);
  DetectBtn.Action.Connect(this, &LumivantaAdminPage::DetectBtn_Action);
  DetectBtn.MouseDown.Connect(this, &LumivantaAdminPage::DetectBtn_MouseDown);
  DetectTimer.Action.Connect(this, &LumivantaAdminPage::DetectTimer_Action);
  ImageView2.MouseUp.Connect(this, &LumivantaAdminPage::ImageView2_MouseUp);
  Label1.MouseUp.Connect(this, &LumivantaAdminPage::Label1_MouseUp);
  Label2.Open.Connect(this, &LumivantaAdminPage::Label2_Open);
  Label2.MouseUp.Connect(this, &LumivantaAdminPage::Label2_MouseUp);
  RunOpenPass();
}

// Builds the menu first, so that it is there whatever the update check answers. Without a check
// service the event ends here and its answer is not held.
void LumivantaAdminPage::Event_Shown() {
  AdminSession& session = Session();
  // Replaces the short idle limit that the session set when it opened.
  session.SetTimeout(std::chrono::hours(1));
  ShowMainMenu();
  const auto& check = session.Services().CheckForUpdates;
  if (!check) return;
  // The answer, with the dialog when an update is offered, goes out once the service has
  // answered: its two asks take 7 s at most.
  std::shared_ptr<ui::AnswerHold> hold = ui::HoldAnswer(std::chrono::seconds(8));
  // The hold is taken before the check starts, so an answer given at once still finds it. `life`
  // guards `this`: the page may be gone by the time the service answers, and then the dialog is
  // skipped.
  check([this, life = weak_from_this(), hold](bool offered) {
    if (offered && !life.expired()) {
      // ContinueView makes the session current again, which Session() in the step relies on. The
      // view is installed in the dialog before the dialog is sized and shown.
      ContinueView(*this, hold, [this] {
        Session().Services().Views.Open(PageView::UpdateDialog, *this);
        UpdateDialog1.SetWidth(358);
        UpdateDialog1.SetHeight(192);
        UpdateDialog1.Show();
      });
    }
    // Released on each outcome, also when nothing is offered or the page is gone; otherwise the
    // browser would wait for the hold's limit.
    if (hold) hold->Release();
  });
}

void LumivantaAdminPage::EmbedInContentPane(ui::Container& view) {
  using enum ui::Lock;
  view.SetLocks(Left | Top | Right | Bottom);
  // The view starts at the pane's present size, and its four locks make it follow later changes.
  view.EmbedWithin(CC2, 0, 0, CC2.Width(), CC2.Height());
}

// --- the content pane's views ---

void LumivantaAdminPage::ClearList() {
  // The detection button is part of the page and not a slot view, so CloseAll would leave it
  // standing. A caller that wants the button has to show it after this call.
  DetectBtn.SetVisible(false);
  Session().MyViews.CloseAll();
}

// Does not empty the pane, unlike the zone overload; on a menu click the mouse-down has already
// done so.
void LumivantaAdminPage::ListLightSettings() {
  Session().Services().Views.Open(PageView::ListLightSettings, *this);
  ProgressWheelWin.SetVisible(false);
}

// Closing the old views comes first because closing lets them save, so the list is opened after
// their changes.
void LumivantaAdminPage::ListLightSettings(const std::string& zone_id) {
  ClearList();
  Session().Services().Views.Open(PageView::ListZoneLightSettings, *this, zone_id);
  ProgressWheelWin.SetVisible(false);
}

void LumivantaAdminPage::ShowLightSetting(const std::string& setting_id) {
  ClearList();
  Session().Services().Views.Open(PageView::ShowLightSetting, *this, setting_id);
  ProgressWheelWin.SetVisible(false);
}

void LumivantaAdminPage::ShowLightUnit(const std::string& mac) {
  ClearList();
  // The panel asks its unit at once: after the lights a closed editor stored in it.
  Session().AfterUnitsSettled([this, life = weak_from_this(), mac] {
    if (!life.expired()) Session().Services().Views.Open(PageView::ShowLightUnit, *this, mac);
  });
}

// `day_class` is the menu's code less 60, as text: the Mondays row, 62, arrives as "2".
void LumivantaAdminPage::ShowSchedule(const std::string& day_class) {
  ClearList();
  Session().Services().Views.Open(PageView::ShowSchedule, *this, day_class);
}

void LumivantaAdminPage::ListLightScenarios() {
  ClearList();
  Session().Services().Views.Open(PageView::ListLightScenarios, *this);
}

void LumivantaAdminPage::ShowScenario(const std::string& scenario_id) {
  ClearList();
  Session().Services().Views.Open(PageView::ShowScenario, *this, scenario_id);
}

// --- the daemon-settings icon and the labels ---

void LumivantaAdminPage::ImageView2_MouseUp() {
  ClearList();
  Session().Services().Views.Open(PageView::MDSettings, *this);
}

void LumivantaAdminPage::Label1_MouseUp() {
  Session().GoToURL("/Lumivanta");
}

void LumivantaAdminPage::Label2_Open() {
  WriteVersionAndUptime(Label2);
}

// The uptime is a snapshot that does not count on by itself; a click writes it anew.
void LumivantaAdminPage::Label2_MouseUp() {
  WriteVersionAndUptime(Label2);
}

void LumivantaAdminPage::WriteVersionAndUptime(ui::Label& label) {
  const AdminServices& services = Session().Services();
  const platform::LocalDateTime now = platform::LocalNow();
  const auto& start = LumivantaModule::Module().StartupTime;
  // Without a recorded start time the uptime reads as zero. A clock set back since the start gives
  // a negative value, which the text function accepts.
  const double elapsed = start ? static_cast<double>(now.epoch - start->epoch) : 0.0;
  label.SetText(VersionAndUptimeText(services.MajorVersion, services.MinorVersion,
                                     services.BugVersion, elapsed));
}

}  // namespace admin
