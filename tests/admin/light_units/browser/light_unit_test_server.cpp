// The admin test server with the unit view, over a store whose registry holds the simulated unit
// ("Lounge", a unit with seven inputs, of which inputs 1 to 6 have their elements) and a light
// setting with a copy of it.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/light_units.h"
#include "support/lan.h"

namespace {

std::string Channels() {
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n + R"( color="w" watt="12" value="100" dimspeed="5" state=")" +
                (ch <= 4 ? "1" : "0") + "\">Channel " + n + "</ch" + n + ">";
  }
  return channels;
}

std::string Store() {
  std::string inputs;
  for (int n = 1; n <= 6; ++n) {
    const std::string btn = "btn" + std::to_string(n);
    inputs += "<" + btn + " btnID=\"" + std::to_string(n) + R"(" delay="0" udp="0" nc="0">)" +
              Channels() + "</" + btn + ">";
  }
  const std::string lan0 = testsupport::LanIps()[0];
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units><unit mac="00AA11BB22CC" name="Lounge" type="LED5.2" channels="4" ip=")" +
         lan0 + R"(" port="1000">)" + Channels() + inputs + R"(</unit></units></myunits>
<mysettings><setting id="L-20250101120000" name="Evening"><zones/><units><unit mac="00AA11BB22CC" name="Lounge" type="LED5.2" channels="4" ip=")" +
         lan0 + R"(" port="1000">)" + Channels() + R"(</unit></units></setting>
</mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightUnitViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
