// The admin test server with the unit view of hue bridges, over a store whose registry holds the
// simulated bridge, registered but not yet paired, and a second bridge at an address where nothing
// answers.
#include <string>

#include "admin/admin_test_server.h"
#include "admin/light_units/hue_bridge_view.h"
#include "admin/page/lumivanta_admin_page.h"
#include "core/lumivanta_module.h"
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
  // What the unit view does for a bridge's row.
  server.install_views = [](admin::AdminViews& views) {
    views.Install(admin::PageView::ShowLightUnit, [](admin::LumivantaAdminPage& page,
                                                     const std::string& mac) {
      for (const xml::Node& unit : LumivantaModule::Module().LumivantaLightXML.Elements(
               "//myunits/units/unit", "mac", mac)) {
        admin::ShowHueBridge(page, unit);
      }
    });
  };
  return admintest::ServeAdminPage(server, argc, argv);
}
