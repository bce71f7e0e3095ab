// The admin test server with every view of the daemon installed, over a store that gives each of
// them something to show: the simulated unit ("Lounge", with inputs), the simulated hue bridge,
// paired, a setting holding both, a zone, a schedule and a scenario; two cameras, one with a long
// stream address and no picture address, the alarm's reactions and a recording. Test route
// besides the server's own:
//   GET /test/subject  stores a certificate subject of the length the daemon makes at its start
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/admin_test_server.h"
#include "admin/alarm/alarm_views.h"
#include "admin/cameras/camera_views.h"
#include "admin/daemon/daemon_settings_views.h"
#include "admin/light_settings/light_settings.h"
#include "admin/light_units/light_units.h"
#include "admin/scenarios/scenario_views.h"
#include "admin/schedules/schedule_views.h"
#include "core/preference_store.h"
#include "support/lan.h"

namespace {

std::string Store() {
  const auto lan = testsupport::LanIps();
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n + R"( color="w" watt="12" value="100" dimspeed="5" state=")" +
                (ch <= 4 ? "1" : "0") + "\">Channel " + n + "</ch" + n + ">";
  }
  std::string inputs;
  for (int n = 1; n <= 6; ++n) {
    const std::string btn = "btn" + std::to_string(n);
    inputs += "<" + btn + " btnID=\"" + std::to_string(n) + R"(" delay="0" udp="0" nc="0">)" +
              channels + "</" + btn + ">";
  }
  const std::string unit =
      R"(<unit mac="00AA11BB22CC" name="Lounge" type="LED5.2" channels="4" ip=")" + lan[0] +
      R"(" port="1000">)" + channels;
  const std::string bridge =
      R"(<unit mac="001788fffe4a2b3c" id="001788fffe4a2b3c" name="Hue Bridge" type="hue" usr="lvtest" ip=")" +
      lan[1] +
      R"(" port="80"><ch1 lampid="1" state="1" value="200" hue="0" sat="255" dimspeed="4">Hue lamp 1</ch1>)"
      R"(<ch2 lampid="3" state="0" value="40" hue="40" sat="40" dimspeed="4">Hue lamp 3</ch2></unit>)";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>)" +
         unit + inputs + "</unit>" + bridge + R"(</units></myunits>
<mysettings><setting id="L-20250101120000" name="Evening"><zones><zone zid="Z-20250101120000"/></zones><units>)" +
         unit + "</unit>" + bridge + R"(</units></setting></mysettings>
<myschedules><schedule id="Sch-20250101120000" type="0" setting="L-20250101120000" name="Evening" h="22" m="0" dim="1" sun="0" offset="0"/></myschedules>
<myzones><zone id="Z-20250101120000" name="Downstairs"/></myzones>
<myscenarios><scenario id="S-20250101120000" name="Party" period="1000" loops="0" dur="5"><event offset="0" t_id="L-20250101120000" dim="250"/></scenario></myscenarios></LumivantaLight>)";
}

std::string AlarmStore(const std::filesystem::path& recordings) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaAlarm recloc=")" +
         recordings.string() +
         R"(" recusr=""><cams><cam id="C-20250101120000" name="Porch" vidURL="rtsp://admin:secret@10.77.0.9:554/Streaming/channels/101?transportmode=unicast"/><cam id="C-20250101120001" name="Drive" ip="10.77.0.9" imgURL="http://10.77.0.9/jpg/image.jpg"/></cams>)"
         R"(<actions><disarmed recdur="0" alert="0"/><homearmed recdur="60" alert="10"/><armed recdur="300" alert="1"/></actions>)"
         R"(<emails/><notifications><notification url=""/></notifications></LumivantaAlarm>)";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path recordings =
      std::filesystem::path(argc > 1 ? argv[1] : ".") / "recordings";
  std::filesystem::create_directories(recordings);
  std::ofstream(recordings / "20261214120000-1.mp4") << "recorded";
  admintest::AdminTestServer server;
  server.lights = Store();
  server.alarm = AlarmStore(recordings);
  server.install_views = [](admin::AdminViews& views) {
    admin::InstallLightSettingViews(views);
    admin::InstallScenarioViews(views);
    admin::InstallAlarmViews(views);
    admin::InstallScheduleViews(views);
    admin::InstallDaemonSettingsViews(views);
    admin::InstallCameraViews(views);
    admin::InstallLightUnitViews(views);
  };
  server.routes["subject"] = [](const platform::HttpServerRequest&) {
    KTRModule::SetPrefsValue(
        core::prefs_keys::SSLcnf,
        "/CN=" + testsupport::SelfIp() + "/O=myHome/OU=Me/C=IO/ST=myLAN/L=myLumivanta");
    return std::string("ok");
  };
  return admintest::ServeAdminPage(server, argc, argv);
}
