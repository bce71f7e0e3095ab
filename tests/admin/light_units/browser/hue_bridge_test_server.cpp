// The admin test server with the unit views, over a store whose registry holds the
// simulated bridge, registered but not yet paired, and a second bridge at an address where nothing
// answers.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/light_units.h"
#include "support/lan.h"

namespace {

std::string Store() {
  const auto lan = testsupport::LanIps();
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>)"
         R"(<unit mac="001788fffe4a2b3c" id="001788fffe4a2b3c" name="Hue Bridge" type="hue" usr="no_user" state="0" ip=")" +
         lan[1] +
         R"(" port="80"/>)"
         R"(<unit mac="001788fffe000009" id="001788fffe000009" name="Old Bridge" type="hue" usr="no_user" state="0" ip=")" +
         testsupport::SelfIp() + R"(" port="80"/>)" +
         R"(</units></myunits>
<mysettings/><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightUnitViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
