// Serves the administration page behind the mobile interface's request router (admin password
// "admin-pw") on the test LAN's daemon address (port printed on stdout), with the fixture stores
// of the page's unit tests, one simulated light unit, a simulated hue bridge and a discovery stub
// that lists it. A stand-in list of light settings offers each setting's id label as a drag, as
// the light-setting list does. Test routes: GET /test/lights and /test/alarm answer the store
// files as written.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/page/admin_entry.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/store_fixture.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_document.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "platform/module_lock.h"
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

  // The admin password the router's login asks for, in a preference folder of this run.
  const auto home = dir / "home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("dpw", "admin-pw");

  ui::SessionHostOptions options;
  options.web_dir = LV_SOURCE_DIR "/web";
  options.heartbeat = std::chrono::milliseconds(1000);
  admin::AdminInterface admin(LV_SOURCE_DIR "/Resources", services, options);
  mobile::MobileHooks hooks;
  hooks.AdminEntry = [&admin](const platform::HttpServerRequest& request,
                              platform::HttpServerResponse& response) {
    admin.Entry(request, response);
  };
  mobile::MobileContext context(module, std::move(hooks));
  mobile::MobileRouter router(context);

  platform::ServerOptions server_options;
  server_options.port = 8080;
  platform::HttpServer server(
      server_options,
      [&router](const platform::HttpServerRequest& request,
                platform::HttpServerResponse& response) { router(request, response); },
      testsupport::SelfIp());
  admin.Mount(server);
  server.AddPrefixHandler("/test/", [&module](const platform::HttpServerRequest& request,
                                              platform::HttpServerResponse& response) {
    const bool lights = request.path.ends_with("lights");
    platform::ModuleLock lock;
    response.SetBody(
        admintest::ReadFile(lights ? module.LumivantaLightXMLFile : module.AlarmXMLFile),
        "text/plain");
  });
  if (!server.Listen()) return 1;
  std::printf("PORT %s %d\n", testsupport::SelfIp().c_str(), server_options.port);
  std::fflush(stdout);
  // Serves until the test ends this process.
  pause();
  loop.Stop();
  module.MyUDPSock1.reset();
}
