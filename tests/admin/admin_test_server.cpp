/*
 * Builds a whole daemon in one process around simulated peers and serves its administration page
 * over HTTP. The simulators come up first, then the module state with its stores, the event loop
 * and its sockets, the preferences, and last the admin interface, the router and the server.
 * Almost everything is a local of one function and is handed on by reference, so the order of
 * declaration is also the order of lifetime. Test routes read what the simulators recorded or what
 * the module saved.
 */
#include "admin/admin_test_server.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "admin/page/admin_entry.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_document.h"
#include "hue/hue_lamp_state.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/module_lock.h"
#include "platform/ordered_write.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"
#include "support/source_tree.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace admintest {

namespace {

// Gives two lower-case digits per byte, so 0xA5 becomes "a5". The loop variable is unsigned
// because a negative char would shift to a negative index into kDigits.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

// Needs at least three LAN addresses, for the unit, the bridge and the discovery stub in that
// order. The test routes keep a reference to `what`, so it has to live as long as the server runs.
int ServeAdminPage(const AdminTestServer& what, int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  const auto lan = testsupport::LanIps();

  nlohmann::json config;
  // The outer braces make a list holding one unit, the inner pairs its object.
  config["units"] = {{{"ip", lan[0]}, {"mac", "00AA11BB22CC"}}};
  testsupport::LightUnitSim sim(config);
  testsupport::SimulatedHueBridge bridge(lan[1], "001788fffe4a2b3c",
                                         {{"1", "Hue lamp 1", "00:17:88:01:00:00:00:01-0b"},
                                          {"3", "Hue lamp 3", "00:17:88:01:00:00:00:03-0b"}});
  bridge.AddUser("lvtest");
  testsupport::HueDiscoveryStub discovery(lan[2]);
  // The answer carries the same id and address the bridge was built with, so discovery leads to
  // the simulator.
  discovery.SetAnswer(R"([{"id":"001788fffe4a2b3c","internalipaddress":")" + lan[1] + R"("}])");
  setenv("LUMIVANTA_HUE_DISCOVERY_URL", discovery.BaseUrl().c_str(), 1);

  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed(module);
  module.LumivantaLightXML = xml::Document::Parse(what.lights);
  module.LumivantaLightXMLFile = dir / "Lumivanta_lights.xml";
  module.AlarmXML = xml::Document::Parse(what.alarm);
  module.AlarmXMLFile = dir / "Lumivanta_alarm.xml";
  module.StartupTime = platform::LocalNow();
  // The stores are parsed from the given texts, not from these files. Files left by an earlier run
  // in the same folder would otherwise be reported as saves of this one.
  for (const auto& file : {module.LumivantaLightXMLFile, module.AlarmXMLFile})
    std::filesystem::remove(file);

  platform::EventLoop loop(2);
  module.Loop = &loop;
  module.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  module.MyIPDialogSock1 = std::make_unique<units::IPDialogSock1>(loop);
  loop.Start();
  LumivantaModule::HueLampSender hue_sender(loop);
  // The callbacks hold hue_sender by reference. The first sets the lights of a unit, the last a
  // single lamp; the slot between them is left empty.
  LumivantaModule::SetHueCalls(
      {[&hue_sender](const xml::Node& unit, double factor) {
         hue_sender.SetPhilipsHueLights(unit, factor);
       },
       {},
       [&hue_sender](const xml::Node& unit, std::int64_t lamp, double factor) {
         hue_sender.SetPhilipsHueLights(unit, lamp, factor);
       }});
  if (what.ready) what.ready(module);
  auto services = std::make_shared<admin::AdminServices>();
  if (what.install_views) what.install_views(services->Views);

  // The admin password the router's login asks for, in a preference folder of this run.
  const auto home = dir / "home";
  // Emptied so that preferences of an earlier run do not carry over. HOME and XDG_CONFIG_HOME are
  // settled before InnitiatePrefs, and the password is set after it.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("dpw", "admin-pw");

  ui::SessionHostOptions options;
  options.web_dir = (testsupport::SourceDir() / "web").string();
  options.heartbeat = std::chrono::milliseconds(1000);
  admin::AdminInterface admin(testsupport::SourceDir() / "Resources", services, options);
  mobile::MobileHooks hooks;
  // Both hooks are filled in before the context is made, because the hooks are moved into it.
  hooks.AdminEntry = [&admin](const platform::HttpServerRequest& request,
                              platform::HttpServerResponse& response,
                              const std::string& login) { admin.Entry(request, response, login); };
  hooks.LoginEnded = [&admin](const std::string& login) { admin.LoginEnded(login); };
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
  server.AddPrefixHandler("/test/", [&](const platform::HttpServerRequest& request,
                                        platform::HttpServerResponse& response) {
    // The last path segment is the route's name: "/test/unit-frames" looks up "unit-frames". A
    // test's own routes are tried first, so one named "lights" replaces the built-in answer.
    const auto own = what.routes.find(request.path.substr(request.path.rfind('/') + 1));
    if (own != what.routes.end()) {
      platform::ModuleLock lock;
      response.SetBody(own->second(request), "text/plain");
      return;
    }
    std::ostringstream out;
    if (request.path.ends_with("unit-frames")) {
      for (const auto& frame : sim.Received("0", "cmd")) out << Hex(frame.data) << "\n";
    } else if (request.path.ends_with("hue-link")) {
      bridge.SetLinkButton(true);
    } else if (request.path.ends_with("unit-config")) {
      for (const auto& text : sim.Received("0", "cfg")) out << text.data << "\n";
    } else if (request.path.ends_with("hue")) {
      for (const auto& r : bridge.Requests())
        out << r.method << " " << r.path << " " << r.body << "\n";
    } else {
      // Whatever matched no branch above ends here, and a path that does not end in "lights"
      // answers with the alarm store.
      const bool lights = request.path.ends_with("lights");
      std::filesystem::path file;
      {
        // Taken once so that a handler running now has handed its save over.
        platform::ModuleLock lock;
        file = lights ? module.LumivantaLightXMLFile : module.AlarmXMLFile;
      }
      // The lock is already released, so handlers can go on while this waits for the writes.
      // Reading before the wait could return the store as it was before the latest save.
      platform::WaitForOrderedWrites();
      out << ReadFile(file);
    }
    response.SetBody(out.str(), "text/plain");
  });
  if (!server.Listen()) return 1;
  std::printf("PORT %s %d\n", testsupport::SelfIp().c_str(), server_options.port);
  // Output to a pipe is buffered in full, so without the flush a waiting test would not see the
  // port line while this process sleeps in pause().
  std::fflush(stdout);
  // Serves until the test ends this process.
  pause();
  // The sockets were built on the loop, but the module that owns them was declared before it and
  // would destroy them after it. So the loop is stopped and the sockets are released here, the
  // last one made first.
  loop.Stop();
  module.MyIPDialogSock1.reset();
  module.MyUDPSock1.reset();
  return 0;
}

}  // namespace admintest
