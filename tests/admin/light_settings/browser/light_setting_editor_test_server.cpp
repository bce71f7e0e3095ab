// The admin test server with the light-setting views, over a store whose setting "Evening" holds
// copies of the simulated unit (four channels), of the simulated hue bridge (its two lamps) and
// of a second unit ("Porch", with no peer behind it), and a third registry unit that no setting
// holds.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_settings/light_settings.h"
#include "support/lan.h"

namespace {

std::string Store() {
  const auto lan = testsupport::LanIps();
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n + R"( color="w" value="100" dimspeed="5" state=")" +
                (ch <= 4 ? "1" : "0") + "\">Channel " + n + "</ch" + n + ">";
  }
  const auto unit = [&](const std::string& mac, const std::string& name, const std::string& ip) {
    return R"(<unit mac=")" + mac + R"(" name=")" + name + R"(" type="LED5.1" channels="4" ip=")" +
           ip + R"(" port="1000">)" + channels + "</unit>";
  };
  const std::string lounge = unit("00AA11BB22CC", "Lounge", lan[0]);
  const std::string porch = unit("00AA11BB22DD", "Porch", lan[3]);
  const std::string bridge =
      R"(<unit mac="001788fffe4a2b3c" id="001788fffe4a2b3c" name="Hue Bridge" type="hue" usr="lvtest" ip=")" +
      lan[1] +
      R"(" port="80"><ch1 lampid="1" state="1" value="200" hue="0" sat="255" dimspeed="4">Hue lamp 1</ch1>)"
      R"(<ch2 lampid="3" state="0" value="40" hue="40" sat="40" dimspeed="4">Hue lamp 3</ch2></unit>)";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>)" +
         lounge + bridge + porch +
         R"(<unit mac="00AA11BB22EE" name="Attic" type="LED5.1"/></units></myunits>
<mysettings>
<setting id="L-20250101120000" name="Evening"><zones/><units>)" +
         lounge + bridge + porch + R"(</units></setting>
</mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightSettingViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
