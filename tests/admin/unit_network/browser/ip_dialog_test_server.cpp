// The network settings' browser test server (admin/admin_test_server.h): the light-unit views
// over a store that holds the server's simulated unit, "Kitchen" (00AA11BB22CC) at its address.
// Test route besides the server's own:
//   GET /test/store  the lights store as held in memory
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/light_units.h"
#include "core/lumivanta_module.h"
#include "support/lan.h"

int main(int argc, char** argv) {
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n +
                " state=\"0\" value=\"0\" dimspeed=\"5\" color=\"w\" watt=\"10\">Channel " + n +
                "</ch" + n + ">";
  }
  admintest::AdminTestServer server;
  server.lights = "<LumivantaLight version=\"1\"><myunits><units><unit mac=\"00AA11BB22CC\" ip=\"" +
                  testsupport::LanIps()[0] +
                  "\" port=\"1000\" name=\"Kitchen\" type=\"LED5.1\" channels=\"12\">" + channels +
                  "</unit></units></myunits><mysettings/><myschedules/><myzones/><myscenarios/>"
                  "</LumivantaLight>";
  server.install_views = admin::InstallLightUnitViews;
  server.routes["store"] = [](const platform::HttpServerRequest&) {
    return LumivantaModule::Module().LumivantaLightXML.ToString();
  };
  return admintest::ServeAdminPage(server, argc, argv);
}
