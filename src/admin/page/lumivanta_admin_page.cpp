#include "admin/page/lumivanta_admin_page.h"

#include <cstdint>

#include "admin/page/admin_session.h"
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

namespace {

void Place(ui::Widget& w, int left, int top, int width, int height, int z) {
  w.SetBounds(left, top, width, height);
  w.SetZIndex(z);
}

void Icon(ui::ImageView& icon, int left, int z, const std::string& picture, bool hand) {
  Place(icon, left, 368, 24, 24, z);
  icon.SetLocks(true, false, false, true);
  icon.SetVisible(false);
  icon.SetPicture(picture);
  if (hand) icon.SetCursor(ui::Cursor::PointingHand);
}

}  // namespace

LumivantaAdminPage::LumivantaAdminPage() {
  SetStyle(std::make_shared<styles::Bkgnd>());
  SetDesignSize(880, 400);
  SetMinimumSize(880, 400);
  SetTitle("Lumivanta Daemon Admin");
  SetCursor(ui::Cursor::Inherit);

  // A pane's size is the design size against which the views embedded in it are anchored.
  Place(CC1, 0, 60, 220, 300, 1);
  CC1.SetDesignSize(220, 300);
  CC1.SetLocks(true, true, false, true);
  CC1.SetStyle(std::make_shared<styles::tb>());
  CC1.SetScrollBars(true);
  Place(CC2, 220, 60, 660, 300, 2);
  CC2.SetDesignSize(660, 300);
  CC2.SetLocks(true, true, true, true);
  CC2.SetStyle(std::make_shared<styles::tbl>());
  CC2.SetScrollBars(true);

  Icon(AddToMenu, 17, 3, pictures::add_24x24(), true);
  Icon(RemoveFromMenu, 53, 4, pictures::remov_24x24(), true);
  Icon(AddToList, 257, 5, pictures::add_24x24(), true);
  AddToList.SetHelpTag("Add New Setting");
  Icon(RemoveFromList, 293, 6, pictures::remov_24x24(), false);

  Place(DetectBtn, 276, 117, 268, 22, 7);
  DetectBtn.SetLocks(true, true, false, false);
  DetectBtn.SetStyle(std::make_shared<styles::BtnsFlds>());
  DetectBtn.SetVisible(false);
  DetectBtn.SetCursor(ui::Cursor::PointingHand);
  DetectBtn.SetCaption("Detect Units on the LAN");

  Place(ImageView1, 380, 10, 122, 40, 8);
  ImageView1.SetLocks(false, true, false, false);
  ImageView1.SetLockHorizontal(true);
  ImageView1.SetPicture(pictures::adminlogoX1());

  Place(ImageView2, 828, 16, 32, 32, 9);
  ImageView2.SetLocks(false, true, true, false);
  ImageView2.SetCursor(ui::Cursor::PointingHand);
  ImageView2.SetPicture(pictures::equalizer_32x32());

  Place(Label1, 20, 20, 77, 22, 10);
  Label1.SetLocks(true, true, false, false);
  Label1.SetStyle(std::make_shared<styles::MenuTxtB>());
  Label1.SetCursor(ui::Cursor::PointingHand);
  Label1.SetText("< Home");

  Place(Label2, 521, 368, 339, 32, 11);
  Label2.SetLocks(false, false, true, true);
  Label2.SetStyle(std::make_shared<styles::LablesRight>());
  Label2.SetCursor(ui::Cursor::PointingHand);

  Place(UpdateDialog1, 20, 20, 300, 300, 12);
  UpdateDialog1.SetLocks(false, false, false, false);
  UpdateDialog1.SetMinimumSize(0, 0);

  Place(ProgressWheelWin, 232, 73, 32, 32, 13);
  ProgressWheelWin.SetLocks(true, true, false, false);
  ProgressWheelWin.SetVisible(false);

  Place(IPDialog1, 20, 20, 364, 276, 14);
  IPDialog1.SetDesignSize(364, 276);
  IPDialog1.SetLocks(false, false, false, false);
  IPDialog1.SetMinimumSize(358, 192);

  AddToMenu.MouseUp = [this](ui::MouseArgs) { AddToMenu_MouseUp(); };
  RemoveFromMenu.MouseUp = [this](ui::MouseArgs) { RemoveFromMenu_MouseUp(); };
  AddToList.MouseUp = [this](ui::MouseArgs) { AddToList_MouseUp(); };
  ImageView2.MouseUp = [this](ui::MouseArgs) { ImageView2_MouseUp(); };
  Label1.MouseUp = [this](ui::MouseArgs) { Label1_MouseUp(); };
  DetectBtn.Action = [this] { DetectBtn_Action(); };
  DetectBtn.MouseDown = [this](ui::MouseArgs) { DetectBtn_MouseDown(); };
  Label2.MouseUp = [this](ui::MouseArgs) { Label2_MouseUp(); };
  Shown = [this] { Event_Shown(); };

  // The open events: only the version label has one.
  Label2_Open();
}

void LumivantaAdminPage::Event_Shown() {
  AdminSession& session = Session();
  session.SetTimeout(3600);
  ShowMainMenu();
  const auto& check = session.Services().CheckForUpdates;
  if (check && check()) {
    UpdateDialog1.SetWidth(358);
    UpdateDialog1.SetHeight(192);
    UpdateDialog1.Show();
  }
}

void LumivantaAdminPage::EmbedInContentPane(ui::Container& view) {
  view.SetLocks(true, true, true, true);
  view.EmbedWithin(CC2, 0, 0, CC2.Width(), CC2.Height());
}

// --- the content pane's views ---

void LumivantaAdminPage::ClearList() {
  DetectBtn.SetVisible(false);
  AdminSession& session = Session();
  for (auto* list : {&session.MyLightSettingListItems, &session.MyLightSettingUnits,
                     &session.MyScenarioListItems, &session.MyHueBulbControls}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const AdminSession::View view = (*list)[i];
      if (view) view->Close();
    }
    list->clear();
  }
  for (auto* view :
       {&session.MyListTitle, &session.MyLightUnit, &session.MySchedule,
        &session.MyScheduleSettings, &session.MyScenarioManager, &session.MyAlarmConfig,
        &session.MyIPCam, &session.MyMDSettings, &session.MyRecordings, &session.MyHueBridge}) {
    if (!*view) continue;
    const AdminSession::View held = *view;
    held->Close();
    view->reset();
  }
}

void LumivantaAdminPage::ListLightSettings() {
  const auto& build = Session().Services().ListLightSettings;
  if (build) build(*this);
  ProgressWheelWin.SetVisible(false);
}

void LumivantaAdminPage::ListLightSettings(const std::string& zone_id) {
  ClearList();
  const auto& build = Session().Services().ListZoneLightSettings;
  if (build) build(*this, zone_id);
  ProgressWheelWin.SetVisible(false);
}

void LumivantaAdminPage::ShowLightSetting(const std::string& setting_id) {
  ClearList();
  const auto& build = Session().Services().ShowLightSetting;
  if (build) build(*this, setting_id);
  ProgressWheelWin.SetVisible(false);
}

void LumivantaAdminPage::ShowLightUnit(const std::string& mac) {
  ClearList();
  const auto& build = Session().Services().ShowLightUnit;
  if (build) build(*this, mac);
}

void LumivantaAdminPage::ShowSchedule(const std::string& day_class) {
  ClearList();
  const auto& build = Session().Services().ShowSchedule;
  if (build) build(*this, day_class);
}

void LumivantaAdminPage::ListLightScenarios() {
  ClearList();
  const auto& build = Session().Services().ListLightScenarios;
  if (build) build(*this);
}

void LumivantaAdminPage::ShowScenario(const std::string& scenario_id) {
  ClearList();
  const auto& build = Session().Services().ShowScenario;
  if (build) build(*this, scenario_id);
}

// --- the daemon-settings icon and the labels ---

void LumivantaAdminPage::ImageView2_MouseUp() {
  ClearList();
  AdminSession& session = Session();
  const auto& make = session.Services().MakeMDSettings;
  if (!make) return;
  session.MyMDSettings = make();
  if (session.MyMDSettings) EmbedInContentPane(*session.MyMDSettings);
}

void LumivantaAdminPage::Label1_MouseUp() {
  Session().GoToURL("/Lumivanta");
}

void LumivantaAdminPage::Label2_Open() {
  WriteVersionAndUptime(Label2);
}

void LumivantaAdminPage::Label2_MouseUp() {
  WriteVersionAndUptime(Label2);
}

void LumivantaAdminPage::WriteVersionAndUptime(ui::Label& label) {
  const AdminServices& services = Session().Services();
  const platform::LocalDateTime now = platform::LocalNow();
  const auto& start = LumivantaModule::Module().StartupTime;
  const double elapsed = start ? static_cast<double>(now.epoch - start->epoch) : 0.0;
  label.SetText(VersionAndUptimeText(services.MajorVersion, services.MinorVersion,
                                     services.BugVersion, elapsed));
}

}  // namespace admin
