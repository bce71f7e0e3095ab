// The daemon settings panel in a real admin session: a preference store in a scratch home, an
// alarm store with a mail account, and the panel opened by the page's settings icon and shown
// by the browser (its Shown events posted).
#pragma once

#include <filesystem>
#include <string>

#include "admin/daemon/daemon_settings_views.h"
#include "admin/daemon/md_settings.h"
#include "admin/view_fixture.h"
#include "core/preference_store.h"
#include "platform/module_lock.h"

namespace admintest {

inline constexpr const char* kAccountStore =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaAlarm><cams/><emails smtp="mail.home" port="587" ssl="0" un="me" from="alarm@home"><email/></emails></LumivantaAlarm>)";

class DaemonSettingsTest : public ViewTest {
 protected:
  DaemonSettingsTest() {
    KTRModule::InnitiatePrefs();
    module.AlarmXML = xml::Document::Parse(kAccountStore);
    // The stores' files lie in the preference folder, as the restore expects them.
    module.AlarmXMLFile = KTRModule::prefsFolder() / "Lumivanta_alarm.xml";
    module.LumivantaLightXMLFile = KTRModule::prefsFolder() / "Lumivanta_lights.xml";
    admin::InstallDaemonSettingsViews(services->Views);
  }

  // Clicks the settings icon and posts the Shown events the browser sends for the panel; their
  // answers are kept in `opening_answers`.
  admin::MDSettings& OpenPanel() {
    opening_answers = Click(CurrentSession(), CurrentPage().ImageView2).dump();
    admin::MDSettings& panel = *CurrentSession().MyMDSettings;
    for (const ui::Widget* shown :
         {static_cast<ui::Widget*>(&panel.PopupMenu1), static_cast<ui::Widget*>(&panel.PopupMenu2),
          static_cast<ui::Widget*>(&panel.PopupMenu3),
          static_cast<ui::Widget*>(&panel.ConflictCheckbox),
          static_cast<ui::Widget*>(&panel.ConflictCheckbox1)})
      opening_answers += browser.Event(*shown, "sh").dump();
    return panel;
  }
  std::string opening_answers;

  // Leaves the panel as a change of view does.
  void ClosePanel() {
    InSession([this] { CurrentPage().ClearList(); });
  }

  static std::vector<std::string> Urls(const nlohmann::json& answer) {
    std::vector<std::string> urls;
    for (const auto& command : answer.value("cmds", nlohmann::json::array()))
      for (const char* key : {"url", "go"})
        if (command.contains(key)) urls.push_back(command[key]);
    return urls;
  }

  static std::string Pref(const char* key) { return KTRModule::GetPrefsValue(key); }
  static void SetPref(const char* key, const std::string& value) {
    KTRModule::SetPrefsValue(key, value);
  }
  std::string PrefsFile() { return ReadFile(KTRModule::prefsFile()); }
  xml::Node Account() { return module.AlarmXML.FirstElementNamed("emails"); }

  // The module lock's rules are checked in every build while these tests run.
  platform::ScopedLockRuleHandler lock_rules{
      [](const std::string& broken) { ADD_FAILURE() << "module lock rule broken: " << broken; }};
  testsupport::ScopedEnv home{"HOME", folder.Path().c_str()};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
};

}  // namespace admintest
