// The schedule editor's browser test server (admin/admin_test_server.h) over the schedule editor's
// fixture store, whose "Evening" setting lights channel 1 of the simulated light unit. The wall
// clock stands still at the fixture's moment until the test moves it; the minute scheduler runs
// only when the test asks. Test routes besides the server's own:
//   GET /test/minute?at=HH:MM  sets the clock to that minute of the fixture's day (a Sunday) and
//                              runs the minute scheduler once; answers what it started so far
//   GET /test/store            the lights store as held in memory
//   GET /test/prefs            the preference store
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/admin_test_server.h"
#include "admin/schedules/schedule_store_fixture.h"
#include "admin/schedules/schedule_views.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "scheduler/schedule_timer.h"
#include "support/lan.h"
#include "units/unit_protocol.h"

namespace {

// The fixture store with the "Evening" setting turning channel 1 of the unit at `ip` on at 200.
std::string ScheduleStoreLightingTheUnit(const std::string& ip) {
  const xml::Document lights = xml::Document::Parse(admintest::kScheduleStore);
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
  return lights.ToString();
}

}  // namespace

int main(int argc, char** argv) {
  std::mutex clock_mutex;
  platform::LocalDateTime now = admintest::FixedNow();
  platform::ScopedWallClock clock([&] {
    std::lock_guard lock(clock_mutex);
    return now;
  });
  // No tiles: the map stays blank and the browser asks nobody else.
  const std::string tiles = "http://" + testsupport::SelfIp() + ":8080/test/tiles";
  setenv("LUMIVANTA_MAP_TILES", tiles.c_str(), 1);

  nlohmann::json started = nlohmann::json::array();
  platform::EventLoop idle_loop(1);  // never runs: the scheduler's own timer stays still
  std::unique_ptr<scheduler::ScheduleTimer> minute;

  admintest::AdminTestServer server;
  server.lights = ScheduleStoreLightingTheUnit(testsupport::LanIps()[0]);
  server.install_views = admin::InstallScheduleViews;
  server.ready = [&](LumivantaModule::State& module) {
    minute = std::make_unique<scheduler::ScheduleTimer>(
        idle_loop, scheduler::ScheduleTimer::Links{
                       .LumivantaLightXML = module.LumivantaLightXML,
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
  };
  server.routes["minute"] = [&](const platform::HttpServerRequest& request) {
    const std::string& at = request.Query("at");
    {
      std::lock_guard clock_lock(clock_mutex);
      now = admintest::FixtureDay(std::stoi(at.substr(0, 2)), std::stoi(at.substr(3, 2)), 0);
    }
    minute->Event_Action();
    return started.dump();
  };
  server.routes["store"] = [](const platform::HttpServerRequest&) {
    return LumivantaModule::Module().LumivantaLightXML.ToString();
  };
  server.routes["prefs"] = [](const platform::HttpServerRequest&) {
    return KTRModule::PrefsText();
  };
  return admintest::ServeAdminPage(server, argc, argv);
}
