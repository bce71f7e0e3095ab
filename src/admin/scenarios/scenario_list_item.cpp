/*
 * Shows the stored scenarios as rows and passes presses on them to the player, the editor or the
 * store. ListLightScenarioRows makes a row per scenario and writes the scenario's id into its ID
 * label; the handlers read that label to know which scenario they act on. Deleting saves the store
 * at once and has the page list the scenarios afresh.
 */
#include "admin/scenarios/scenario_list_item.h"

#include <memory>
#include <string>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"

namespace admin {

namespace {
constexpr int kRowHeight = 76;
}  // namespace

ScenarioListItem::ScenarioListItem() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(500, kRowHeight);
  SetStyle(styles::MenuBkgnd::New());
  SetZIndex(1);

  // The id label covers the row at Z 2; the icon at Z 4 and "[X]" at Z 3 lie above it, so that
  // presses on them do not play the scenario.
  Lay(ImageView1, {440, 22, 32, 32}, Top | Right, Z{4}, ui::Cursor::PointingHand);
  Lay(SettingName, {20, 27, 392, 22}, Left | Top | Right, styles::MenuTxtB::New(), "Light Setting",
      Z{1});
  Lay(ID, {0, 0, 500, kRowHeight}, Left | Top | Right | Bottom, styles::IDtxt::New(), "ID", Z{2},
      ui::Cursor::PointingHand);
  Lay(DeleteSet, {469, 4, 25, 22}, Top | Right, styles::LablesRight::New(), "[X]", Z{3},
      ui::Cursor::PointingHand);
  ImageView1.SetPicture(pictures::equalizer_32x32());
  DeleteSet.SetHelpTag("Delete Scenario");

  ID.MouseUp.Connect(this, &ScenarioListItem::ID_MouseUp);
  ID.GotFocus.Connect(this, &ScenarioListItem::ID_GotFocus);
  DeleteSet.MouseUp.Connect(this, &ScenarioListItem::DeleteSet_MouseUp);
  ImageView1.MouseDown.Connect(this, &ScenarioListItem::ImageView1_MouseDown);
  RunOpenPass();
}

void ScenarioListItem::ID_MouseUp() {
  LumivantaModule::StartLumivantaLightScenario(LumivantaModule::Module(), ID.Text());
}

void ScenarioListItem::ID_GotFocus() {
  ui::MsgBox("got focus");
}

void ScenarioListItem::ImageView1_MouseDown() {
  Session().LumivantaAdminPage().ShowScenario(ID.Text());
}

void ScenarioListItem::DeleteSet_MouseUp() {
  try {
    const std::string id = ID.Text();
    LumivantaModule::State& module = LumivantaModule::Module();
    // Every scenario with this id goes, duplicates included. The id attribute is read before
    // Remove takes the node out of the store.
    for (const xml::Node& scenario :
         module.LumivantaLightXML.Elements("//myscenarios/scenario", "id", id)) {
      // The player goes with its scenario, so no other scenario can be played by it.
      if (module.MyScenarioTimers) module.MyScenarioTimers->Remove(scenario.Attribute("id"));
      scenario.Remove();
    }
    LumivantaModule::SaveLumivantaLightXML(module);
    Session().LumivantaAdminPage().ListLightScenarios();
  } catch (...) {
  }
}

void ListLightScenarioRows(LumivantaAdminPage& page) {
  AdminSession& session = Session();
  // Rows stack without gaps: their tops are 0, 76, 152 and so on.
  int top = 0;
  for (const xml::Node& scenario :
       LumivantaModule::Module().LumivantaLightXML.Elements("//myscenarios/scenario")) {
    auto row = std::make_shared<ScenarioListItem>();
    // The session's reference keeps the row alive after this pass of the loop.
    session.MyScenarioListItems.push_back(row);
    row->ID.SetText(scenario.Attribute("id"));
    row->SettingName.SetText(scenario.Attribute("name"));
    row->SetLocks(ui::Lock::Top | ui::Lock::Left | ui::Lock::Right);
    row->EmbedWithin(page.CC2, 0, top, page.CC2.Width(), kRowHeight);
    top += kRowHeight;
  }
}

}  // namespace admin
