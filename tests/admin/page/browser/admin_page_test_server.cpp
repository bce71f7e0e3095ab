// Serves the administration page behind the mobile interface's request router (admin password
// "admin-pw") on the test LAN's daemon address (port printed on stdout), with the fixture stores
// of the page's unit tests, one simulated light unit, a simulated hue bridge and a discovery stub
// that lists it. A stand-in list of light settings offers each setting's id label as a drag, as
// the light-setting list does. Test routes: GET /test/lights and /test/alarm answer the store
// files as written.
#include <filesystem>

#include "admin/admin_test_server.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/store_fixture.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"
#include "units/unit_sockets.h"

// A stand-in for the light-setting list row, which this server does not link.
namespace admin {
class LightSettingListItem : public ui::Container {
 public:
  LightSettingListItem(const std::string& id, const std::string& name) {
    SetDesignSize(660, 76);
    IdLabel.SetBounds(10, 10, 200, 24);
    IdLabel.SetText(id);
    IdLabel.SetDragSource(true);
    Name.SetBounds(220, 10, 300, 24);
    Name.SetText(name);
  }
  ui::Label IdLabel{this};
  ui::Label Name{this};
};
}  // namespace admin

namespace {

void ListSettings(admin::LumivantaAdminPage& page, const std::string&) {
  int top = 0;
  for (const xml::Node& setting :
       LumivantaModule::Module().LumivantaLightXML.Select("//mysettings/setting")) {
    auto row = std::make_shared<admin::LightSettingListItem>(setting.Attribute("id"),
                                                             setting.Attribute("name"));
    admin::Session().MyLightSettingListItems.push_back(row);
    row->EmbedWithin(page.CC2, 0, top, page.CC2.Width(), 76);
    top += 76;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  const auto lan = testsupport::LanIps();

  nlohmann::json config;
  config["units"] = {{{"ip", lan[0]}, {"mac", "00AA11BB22CC"}}};
  testsupport::LightUnitSim sim(config);
  testsupport::SimulatedHueBridge bridge(lan[1], "001788fffe4a2b3c", {});
  testsupport::HueDiscoveryStub discovery(lan[2]);
  discovery.SetAnswer(R"([{"id":"001788fffe4a2b3c","internalipaddress":")" + lan[1] + R"("}])");
  setenv("LUMIVANTA_HUE_DISCOVERY_URL", discovery.BaseUrl().c_str(), 1);

  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed(module);
  module.LumivantaLightXML = xml::Document::Parse(admintest::kLightsFixture);
  module.LumivantaLightXMLFile = dir / "Lumivanta_lights.xml";
  module.AlarmXML = xml::Document::Parse(admintest::kAlarmFixture);
  module.AlarmXMLFile = dir / "Lumivanta_alarm.xml";
  module.StartupTime = platform::LocalNow();
  for (const auto& file : {module.LumivantaLightXMLFile, module.AlarmXMLFile})
    std::filesystem::remove(file);

  platform::EventLoop loop(2);
  module.Loop = &loop;
  module.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  loop.Start();
  auto services = std::make_shared<admin::AdminServices>();
  services->Views.Install(admin::PageView::ListLightSettings, ListSettings);

  admintest::AdminTestServer server(module, services, dir);
  for (const char* store : {"lights", "alarm"}) {
    const bool lights = std::string(store) == "lights";
    server.Route(store, [&module, lights](const platform::HttpServerRequest&) {
      return admintest::ReadFile(lights ? module.LumivantaLightXMLFile : module.AlarmXMLFile);
    });
  }
  const int status = server.Serve();
  loop.Stop();
  module.MyUDPSock1.reset();
  return status;
}
