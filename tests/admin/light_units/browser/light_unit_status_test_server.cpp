// The admin test server with the light-unit views, over a store whose units are the simulated
// unit ("Kitchen", twelve channels and an input, also in the light setting "Evening") and
// "Porch", at an address where no unit answers.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/light_units.h"
#include "support/lan.h"

namespace {

std::string Store() {
  const auto lan = testsupport::LanIps();
  std::string channels;
  for (int ch = 1; ch <= 12; ++ch) {
    const std::string n = std::to_string(ch);
    channels += "<ch" + n + R"( color="r" value="200" dimspeed="3" state="1" watt="5">Channel )" +
                n + "</ch" + n + ">";
  }
  const auto unit = [&](const std::string& mac, const std::string& name, const std::string& ip,
                        const std::string& inputs) {
    return R"(<unit mac=")" + mac + R"(" name=")" + name + R"(" type="LED5.1" ip=")" + ip +
           R"(" port="1000">)" + channels + inputs + "</unit>";
  };
  const std::string kitchen = "0.170.17.187.34.204";
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>)" +
         unit(kitchen, "Kitchen", lan[0],
              R"(<btn1 delay="7" nc="0" udp="0">)" + channels + "</btn1>") +
         unit("0.170.17.187.34.221", "Porch", lan[3], "") +
         R"(</units></myunits><mysettings><setting id="L-20250101120000" name="Evening"><zones/><units>)" +
         unit(kitchen, "Kitchen", lan[0], "") +
         R"(</units></setting></mysettings><myschedules/><myzones/><myscenarios/></LumivantaLight>)";
}

}  // namespace

int main(int argc, char** argv) {
  admintest::AdminTestServer server;
  server.lights = Store();
  server.install_views = admin::InstallLightUnitViews;
  return admintest::ServeAdminPage(server, argc, argv);
}
