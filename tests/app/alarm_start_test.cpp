// The alarm engine as the daemon's start makes it: the stores and preferences of the App, its
// scenario players, and the pages reached through the mobile router.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "alarm/alarm_engine.h"
#include "app/app.h"
#include "core/preference_store.h"
#include "mobile/login_level.h"
#include "mobile/router.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "scheduler/scenario_timer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Only the id varies. Each scenario holds one event at offset 0 on L-a, so the test tells the two
// players apart by id alone.
std::string Scenario(const std::string& id) {
  return "<scenario id=\"" + id +
         "\" period=\"30\" loops=\"1\"><event offset=\"0\" t_id=\"L-a\" dim=\"250\"/></scenario>";
}

class AlarmStartTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so HOME already names the scratch folder when the
  // files are written. The files have to be in place before Event_Open, which is therefore the
  // last step.
  AlarmStartTest() {
    const fs::path prefs = home_ / ".config/LumivantaDaemonPrefs";
    fs::create_directories(prefs);
    fs::permissions(prefs, fs::perms::owner_all);
    platform::WriteFileAtomic(prefs / "Lumivanta_rsa.key", "key");
    platform::WriteFileAtomic(
        prefs / "LumivantaDaemon_prefs.xml",
        "<?xml version=\"1.0\"?>\n<LumivantaDaemon><dpw>admin-password</dpw><apw>alarm</apw>"
        "<ipalarm>1</ipalarm><alarmstate>0</alarmstate></LumivantaDaemon>");
    platform::WriteFileAtomic(
        prefs / "Lumivanta_lights.xml",
        "<?xml version=\"1.0\"?>\n<LumivantaLight version=\"1\"><myunits><units/></myunits>"
        "<mysettings><setting id=\"L-a\"><units/></setting></mysettings><myschedules/>"
        "<myzones/><myscenarios>" +
            Scenario("S-1") + Scenario("S-2") + "</myscenarios></LumivantaLight>");
    // The homearmed action names no setting, so S-1 can come only from HAsetting, while S-2 stands
    // in the armed action. The separate ids show which state was acted on.
    platform::WriteFileAtomic(
        prefs / "Lumivanta_alarm.xml",
        "<?xml version=\"1.0\"?>\n<LumivantaAlarm HAsetting=\"S-1\" recloc=\"\"><actions>"
        "<disarmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
        "<homearmed setting=\"\" recdur=\"0\" alert=\"0\"/>"
        "<armed setting=\"S-2\" recdur=\"0\" alert=\"0\"/></actions><cams/><emails/>"
        "<notifications><notification url=\"\"/></notifications></LumivantaAlarm>");
    fs::create_directories(resources_.Path());
    app_ = std::make_unique<core::App>(core::App::Environment{false, resources_.Path(), &out_});
    app_->Event_Open();
  }

  testsupport::TempFolder home_;
  testsupport::TempFolder resources_;
  testsupport::ScopedEnv home_env_{"HOME", home_.Path().c_str()};
  testsupport::ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv videos_env_{"XDG_VIDEOS_DIR", nullptr};
  std::ostringstream out_;
  // Declared last so that it is destroyed first, while the folders, the environment and the stream
  // it holds a pointer to still exist.
  std::unique_ptr<core::App> app_;
};

TEST_F(AlarmStartTest, ArmingThroughTheRouterStartsTheStoredScenarioAndStoresTheState) {
  LumivantaModule::State& module = app_->Module();
  ASSERT_TRUE(module.MyAlarmEngine);
  mobile::MobileHooks hooks;
  LumivantaModule::AddAlarmHooks(hooks, module);
  mobile::MobileContext context(module, std::move(hooks));
  mobile::MobileRouter router(context);

  platform::HttpServerRequest request;
  request.method = "GET";
  request.path = "alarm";
  request.query = platform::ParseUrlEncoded("arm=1");
  request.remote_address = "10.77.0.5";
  // The remote address is set before this because OpenLogin is given the request. The cookie it
  // returns takes the place of a visit to a login page.
  request.cookies[mobile::kLoginCookie] =
      mobile::OpenLogin(context, request, mobile::PasswordLevel("alarm"));
  platform::HttpServerResponse response;
  router(request, response);
  EXPECT_EQ(response.status, 200);

  // Taken only once the router has returned, then held to the end, since everything below touches
  // the shared module state.
  platform::ModuleLock lock;
  EXPECT_EQ(module.AlarmState, 1);
  EXPECT_EQ(KTRModule::GetPrefsValue("alarmstate"), "1");
  EXPECT_TRUE(module.MyScenarioTimers->IsPlaying("S-1"));
  EXPECT_FALSE(module.MyScenarioTimers->IsPlaying("S-2"));

  // The armed state's reaction starts its scenario.
  module.AlarmState = 2;
  // State 2 was set by hand, so no request takes part here. S-2 was seen idle above, so its
  // playing now is the work of this call.
  module.MyAlarmEngine->ExecuteAlarm();
  EXPECT_TRUE(module.MyScenarioTimers->IsPlaying("S-2"));
}

}  // namespace
