// The admin test server with the light-unit views, over a store whose registry holds the
// simulated unit "Lounge" (a unit with inputs and eight tabs, four channels on) with its input
// presets, and a light setting holding a copy of it.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/light_units.h"
#include "support/lan.h"

namespace {

std::string Channels() {
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n + R"( color="w" value="100" dimspeed="5" watt="0" state=")" +
                (ch <= 4 ? "1" : "0") + "\">Channel " + n + "</ch" + n + ">";
  }
  return channels;
}

std::string Store() {
  std::string presets;
  for (int n = 1; n <= 6; ++n)
    presets += "<btn" + std::to_string(n) + R"( delay="0" nc="0" udp="0">)" + Channels() + "</btn" +
               std::to_string(n) + ">";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units><unit mac="00AA11BB22CC" name="Lounge" type="CCD3.1" ip=")" +
         testsupport::LanIps()[0] + R"(" port="1000">)" + Channels() + presets +
         R"(</unit></units></myunits><mysettings><setting id="L-20250101120000" name="Evening"><zones/><units><unit mac="00AA11BB22CC" name="Lounge">)" +
         Channels() +
         R"(</unit></units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightUnitViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
