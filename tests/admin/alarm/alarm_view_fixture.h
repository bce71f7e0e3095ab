// The alarm settings view opened from its menu row in a real admin session, with a preference
// store, cipher keys and movies folder of its own, the default alarm store, scenario players and
// the spoken warning on a loop, and a speech program that records what it is given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/alarm/alarm_config.h"
#include "admin/alarm/alarm_views.h"
#include "admin/view_fixture.h"
#include "alarm/speech.h"
#include "alarm/stub_programs.h"
#include "core/alarm_store.h"
#include "core/krypt.h"
#include "core/preference_store.h"
#include "platform/event_loop.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"

namespace admintest {

using Strings = std::vector<std::string>;

class AlarmViewTest : public ViewTest {
 protected:
  AlarmViewTest() {
    KTRModule::InnitiatePrefs();
    Krypt::EnsureCipherKeys();
    stubs.Add("say");
    module.AlarmXML = LumivantaModule::BuildDefaultAlarmXML("/home/pi/Movies/LumivantaRecordings");
    module.LumivantaLightXML = xml::Document::Parse(kLights);
    module.Loop = &loop;
    loop.Start();
    platform::ModuleLock lock;
    LumivantaModule::CreateScenarioPlayers(module, loop);
    module.MyAlarmSpeachTimer = std::make_unique<LumivantaModule::AlarmSpeachTimer>(loop, module);
    admin::InstallAlarmViews(services->Views);
  }

  ~AlarmViewTest() override {
    loop.Stop();
    module.MyScenarioTimers.reset();
    module.MyAlarmSpeachTimer.reset();
  }

  // The view as the menu row "Alarm Config" opens it, once the browser has shown it.
  admin::AlarmConfig& OpenView() {
    ClickRow(CurrentSession(), "Alarm Config");
    admin::AlarmConfig* view = CurrentSession().MyAlarmConfig.Held().get();
    EXPECT_TRUE(view);
    browser.Event(*view, "sh");
    return *view;
  }

  // Another view replaces it, as a click on another menu row does.
  void CloseView() { ClickRow(CurrentSession(), "Scenarios"); }

  static std::string Pref(const char* key) { return KTRModule::GetPrefsValue(key); }
  xml::Node Alarm(const std::string& xpath) { return module.AlarmXML.SelectFirst(xpath); }

  // The texts of a popup's rows, and the selected one ("" when none).
  static Strings Rows(const ui::PopupMenu& popup) {
    Strings rows;
    for (int i = 0; i < popup.RowCount(); ++i) rows.push_back(popup.List(i));
    return rows;
  }
  static Strings Rows(const ui::ListBox& list) {
    Strings rows;
    for (int i = 0; i < list.RowCount(); ++i) rows.push_back(list.Cell(i, 0));
    return rows;
  }

  // What was spoken, waiting until at least `count` texts were.
  Strings Spoken(std::size_t count = 0) {
    stubs.WaitForCalls(count);
    Strings texts;
    for (const alarmtest::StubCall& call : stubs.Calls()) texts.push_back(call.input);
    return texts;
  }

  static constexpr const char* kLights = R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units/></myunits>
<mysettings><setting id="L-20250101120000" name="Evening"><units/></setting><setting id="L-20250101120001" name="Morning"><units/></setting></mysettings>
<myschedules/><myzones/>
<myscenarios><scenario id="S-20250101120000" name="Party" period="1000" loops="0" dur="0"><event offset="0" t_id="L-20250101120001" dim="250"/></scenario></myscenarios>
</LumivantaLight>)";

  testsupport::TempFolder home;
  testsupport::ScopedEnv home_env{"HOME", home.Path().c_str()};
  testsupport::ScopedEnv config_env{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv videos_env{"XDG_VIDEOS_DIR", (home.Path() / "Videos").c_str()};
  alarmtest::StubPrograms stubs;
  platform::EventLoop loop{1};
};

}  // namespace admintest
