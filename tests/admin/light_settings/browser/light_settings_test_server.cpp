// The admin test server with the light-setting views, over a store of three settings (the first
// holding a copy of the simulated unit, on at two channels), two zones and a schedule.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_settings/light_settings.h"
#include "support/lan.h"

namespace {

std::string Store() {
  std::string channels = R"(<ch1 color="w" value="250" dimspeed="5" state="1">Left</ch1>)"
                         R"(<ch2 color="w" value="100" dimspeed="5" state="1">Right</ch2>)";
  for (int ch = 3; ch <= 12; ++ch)
    channels += "<ch" + std::to_string(ch) + R"( color="w" value="251" dimspeed="5" state="0"/>)";
  const std::string unit = R"(mac="00AA11BB22CC" name="Lounge" type="LED5.1" channels="12" ip=")" +
                           testsupport::LanIps()[0] + R"(" port="1000")";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units><unit )" +
         unit + ">" + channels + R"(</unit></units></myunits>
<mysettings>
<setting id="L-20250101120000" name="Evening"><zones><zone zid="Z-20250101120000"/></zones><units><unit )" +
         unit + ">" + channels + R"(</unit></units></setting>
<setting id="L-20250101120001" name="Morning"><zones><zone zid="Z-20250101120000"/></zones><units/></setting>
<setting id="L-20250101120002" name="Night"><units/></setting>
</mysettings>
<myschedules><schedule id="Sch-1" setting="L-20250101120002" name="Night"/></myschedules>
<myzones><zone id="Z-20250101120000" name="Downstairs"/><zone id="Z-20250101120001" name="Upstairs"/></myzones>
<myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightSettingViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
