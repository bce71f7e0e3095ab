// Serves the administration page with the schedule editor for a browser test (AdminTestServer)
// over the schedule editor's fixture store, whose "Evening" setting lights one simulated light
// unit. The wall clock stands still at the fixture's moment until the test moves it. Test routes:
//   GET /test/minute?at=HH:MM  sets the clock to that minute of the fixture's day (a Sunday) and
//                              runs the minute scheduler once; answers what it started so far
//   GET /test/store            the lights store as held in memory
//   GET /test/lights           the lights file as written
//   GET /test/prefs            the preference store
//   GET /test/unit             the simulated unit's state
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/admin_test_server.h"
#include "admin/page/store_fixture.h"
#include "admin/schedules/schedule_store_fixture.h"
#include "admin/schedules/schedule_views.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_document.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "scheduler/schedule_timer.h"
#include "support/lan.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace {

// The "Evening" setting turns channel 1 of the unit on at level 200.
void LightTheEveningSetting(const xml::Document& lights, const std::string& ip) {
  const xml::Node unit = lights.FirstElement("//mysettings/setting", "id", "L-20250101120000")
                             .AppendElement("units")
                             .AppendElement("unit");
  unit.SetAttribute("mac", "00AA11BB22CC");
  unit.SetAttribute("ip", ip);
  unit.SetAttribute("port", "1000");
  for (int ch = 1; ch <= 12; ++ch) {
    const xml::Node channel = unit.AppendElement("ch" + std::to_string(ch));
    channel.SetAttribute("state", ch == 1 ? "1" : "0");
    channel.SetAttribute("value", ch == 1 ? "200" : "0");
    channel.SetAttribute("dimspeed", "0");
    channel.SetAttribute("color", "w");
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

  std::mutex clock_mutex;
  platform::LocalDateTime now = admintest::FixedNow();
  platform::ScopedWallClock clock([&] {
    std::lock_guard lock(clock_mutex);
    return now;
  });

  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed(module);
  module.LumivantaLightXML = xml::Document::Parse(admintest::kScheduleStore);
  LightTheEveningSetting(module.LumivantaLightXML, lan[0]);
  module.LumivantaLightXMLFile = dir / "Lumivanta_lights.xml";
  module.AlarmXML = xml::Document::Parse(admintest::kAlarmFixture);
  module.AlarmXMLFile = dir / "Lumivanta_alarm.xml";
  module.StartupTime = platform::LocalNow();
  std::filesystem::remove(module.LumivantaLightXMLFile);

  platform::EventLoop loop(2);
  module.Loop = &loop;
  module.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  loop.Start();

  // The minute scheduler runs only when the test asks: its own loop never runs.
  nlohmann::json started = nlohmann::json::array();
  platform::EventLoop idle_loop(1);
  scheduler::ScheduleTimer minute(idle_loop,
                                  {.LumivantaLightXML = module.LumivantaLightXML,
                                   .Sunrise = module.Sunrise,
                                   .Sunset = module.Sunset,
                                   .IsDaylightSavingsTime = module.IsDaylightSavingsTime,
                                   .DayTicker = module.DayTicker,
                                   .ScanTicker = module.ScanTicker,
                                   .MonitorCams = module.MonitorCams,
                                   .SetLightSetting =
                                       [&](const std::string& id, double factor) {
                                         started.push_back({{"setting", id}, {"factor", factor}});
                                         LumivantaModule::SetLightSetting(id, factor);
                                       },
                                   .StartLumivantaLightScenario =
                                       [&](const std::string& id) {
                                         started.push_back({{"scenario", id}});
                                       },
                                   .SendAddressReport = [] {}});

  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallScheduleViews(services->Views);
  ui::SessionHostOptions options;
  options.map_tiles = admintest::AdminTestServer::Base() + "/test/tiles";  // none: a blank map
  admintest::AdminTestServer server(module, services, dir, options);
  server.Route(
      "minute",
      [&](const platform::HttpServerRequest& request) {
        const std::string& at = request.Query("at");
        {
          std::lock_guard clock_lock(clock_mutex);
          now = admintest::FixtureDay(std::stoi(at.substr(0, 2)), std::stoi(at.substr(3, 2)), 0);
        }
        minute.Event_Action();
        return started.dump();
      },
      "application/json");
  server.Route("store", [&](const auto&) { return module.LumivantaLightXML.ToString(); });
  server.Route("lights",
               [&](const auto&) { return admintest::ReadFile(module.LumivantaLightXMLFile); });
  server.Route("prefs", [](const auto&) { return KTRModule::PrefsText(); });
  server.Route(
      "unit", [&](const auto&) { return sim.State("0").dump(); }, "application/json");
  const int status = server.Serve();
  loop.Stop();
  module.MyUDPSock1.reset();
  return status;
}
