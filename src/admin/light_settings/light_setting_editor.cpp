#include "admin/light_settings/light_setting_editor.h"

#include <memory>

#include "admin/hue_panels/hue_panels.h"
#include "admin/light_settings/list_title.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/setting_unit_editor/setting_unit_editor.h"
#include "core/light_settings.h"
#include "core/lumivanta_module.h"
#include "platform/ignoring_case.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace admin {

namespace {

constexpr int kTitleHeight = 134;

// The editors below the title bar reach it through the session when they act, as the bar of
// the view shown then.
template <class Editor>
void HandTitleBar(Editor& editor) {
  editor.SetSaveOnClose = [] {
    if (Session().MyListTitle) Session().MyListTitle->SaveOnClose = true;
  };
  editor.TitleID = []() -> std::string {
    return Session().MyListTitle ? Session().MyListTitle->id.Text() : "";
  };
}

// Places `editor` in the content pane at the running top `y`, as wide as the pane, and moves
// `y` below it.
void Stack(LumivantaAdminPage& page, ui::Container& editor, int height, int& y) {
  using enum ui::Lock;
  editor.SetLocks(Left | Top | Right);
  editor.EmbedWithin(page.CC2, 0, y, page.CC2.Width(), height);
  y += height;
}

// One lamp editor per lamp of a hue bridge's copy, armed once it is placed.
void SetUpHueLamps(LumivantaAdminPage& page, const xml::Node& copy, int& y) {
  const std::string bridge_id = copy.Attribute("id");
  // Lamps are the copy's elements; the count is read again before every pass.
  for (std::size_t k = 0; k < copy.ElementCount(); ++k) {
    auto editor = std::make_shared<hueBulbControl>();
    Session().MyHueBulbControls.push_back(editor);
    HandTitleBar(*editor);
    editor->Fill(copy.ElementAt(k), bridge_id);
    Stack(page, *editor, hueBulbControl::kHeight, y);
    editor->doneSetup = true;
  }
}

void SetUpLightUnit(LumivantaAdminPage& page, const xml::Node& copy, int& y) {
  auto editor = std::make_shared<LightSettingUnit>();
  Session().MyLightSettingUnits.push_back(editor);
  HandTitleBar(*editor);
  const int height = editor->Fill(copy);
  Stack(page, *editor, height, y);
}

// The title bar of the setting: its name and id, its access level, and in the add popup every
// registry unit by name (its tag the unit's mac), the first selected.
std::shared_ptr<ListTitle> MakeTitleBar(LumivantaAdminPage& page, const xml::Node& setting,
                                        const xml::Document& lights, int& y) {
  auto bar = std::make_shared<ListTitle>();
  Session().MyListTitle = bar;
  bar->MyTitle.SetText(setting.Attribute("name"));
  bar->id.SetText(setting.Attribute("id"));
  Stack(page, *bar, kTitleHeight, y);
  bar->AddBtn.SetCaption(kAddUnitCaption);
  bar->ShowAccessLevel(setting.Attribute("access"));
  for (const xml::Node& unit : lights.Elements("//myunits/units/unit"))
    bar->AddPopup.AddRow(unit.Attribute("name"), unit.Attribute("mac"));
  if (bar->AddPopup.RowCount() > 0) bar->AddPopup.SetListIndex(0);
  return bar;
}

// A unit in the setting is not offered for adding; an empty popup turns the adding off.
void Unoffer(ListTitle& bar, const std::string& mac) {
  ui::PopupMenu& popup = bar.AddPopup;
  for (int j = 0; j < popup.RowCount(); ++j) {
    if (!mac.empty() && platform::EqualsIgnoringCase(popup.RowTag(j), mac)) popup.RemoveRow(j);
  }
  if (popup.RowCount() == 0) {
    popup.SetEnabled(false);
    bar.AddBtn.SetEnabled(false);
  } else {
    popup.SetListIndex(0);
  }
}

}  // namespace

void ShowLightSettingEditor(LumivantaAdminPage& page, const std::string& id) {
  try {
    const xml::Document& lights = LumivantaModule::Module().LumivantaLightXML;
    int y = 0;
    std::shared_ptr<ListTitle> bar;
    if (const xml::Node setting = lights.FirstElement("//mysettings/setting", "id", id))
      bar = MakeTitleBar(page, setting, lights, y);
    for (const xml::Node& copy : LumivantaModule::UnitsOfSetting(lights, id)) {
      if (bar) Unoffer(*bar, copy.Attribute("mac"));
      if (units::IsHueUnit(copy)) {
        SetUpHueLamps(page, copy, y);
      } else {
        SetUpLightUnit(page, copy, y);
      }
    }
    page.ProgressWheelWin.SetVisible(false);
    // The person sees the setting being edited.
    LumivantaModule::ApplyLightSetting(id, 1.0);
  } catch (...) {
  }
}

}  // namespace admin
