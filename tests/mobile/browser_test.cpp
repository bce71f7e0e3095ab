// The mobile pages in headless Chromium, served by the real server with the real unit protocol,
// and a simulated light unit on the test LAN that receives the switched setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/default_files.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "mobile/router.h"
#include "mobile/unit_protocol_hooks.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/module_lock.h"
#include "platform/process.h"
#include "support/lan.h"
#include "support/smtp_server.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace mobiletest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The simulator's JSON in the test spells out this address again, so change both together.
constexpr const char* kMac = "00:11:22:33:44:55";

// Builds twelve channels, matching channels="12" in LightsStore. With `first_on`, ch1 gets state 1
// and value 200; the others stay at 0 either way.
std::string Channels(bool first_on) {
  std::string xml;
  for (int n = 1; n <= 12; ++n) {
    const bool on = first_on && n == 1;
    xml += "<ch" + std::to_string(n) + " state=\"" + (on ? "1" : "0") + "\" value=\"" +
           (on ? "200" : "0") + "\" dimspeed=\"5\" color=\"w\" watt=\"10\">Channel " +
           std::to_string(n) + "</ch" + std::to_string(n) + ">";
  }
  return xml;
}

// The same unit appears twice: under myunits with every channel off, and inside setting L-1 with
// channel 1 on. The setting belongs to the zone through its zid, which must equal the id under
// myzones for the pages to lead from one to the other.
std::string LightsStore() {
  const std::string unit = std::string("mac=\"") + kMac +
                           "\" ip=\"10.77.0.2\" port=\"1000\" type=\"LED5.1\" name=\"Hall\" "
                           "channels=\"12\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LumivantaLight version=\"1\"><myunits><units>"
         "<unit " +
         unit + ">" + Channels(false) +
         "</unit></units></myunits><mysettings><setting id=\"L-1\" name=\"Evening\"><zones><zone "
         "zid=\"Z-1\"/></zones><units><unit " +
         unit + ">" + Channels(true) +
         "</unit></units></setting></mysettings><myschedules/><myzones><zone id=\"Z-1\" "
         "name=\"Downstairs\"/></myzones><myscenarios/></LumivantaLight>";
}

TEST(MobileBrowserTest, LogInSwitchASettingAndReadTheStatusOnAPhone) {
  const fs::path source = testsupport::SourceDir();
  // A browser test that cannot run has not passed: scripts/setup installs both.
  ASSERT_TRUE(fs::exists(source / "web/node_modules/playwright-core")) << "run scripts/setup";
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "run scripts/setup";
  ASSERT_TRUE(testsupport::HasLan());
  testsupport::TempFolder home;
  // The environment is changed before the preferences are set up, so that they are kept in the
  // temporary home and not in that of the person running the test.
  testsupport::ScopedEnv home_env("HOME", home.Path().c_str());
  testsupport::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("dpw", "admin secret");
  // The browser script receives this same text as an argument below, so the two must be changed
  // together.
  KTRModule::SetPrefsValue("apw", "alarm secret");
  const fs::path www = KTRModule::prefsFolder() / "www";
  fs::create_directories(www);
  std::ofstream(www / "css.css") << core::kDefaultStyleSheet;

  testsupport::LightUnitSim sim(nlohmann::json::parse(
      R"({"units": [{"ip": "10.77.0.2", "port": 1000, "mac": "00:11:22:33:44:55",
                     "type": "LED5.1"}]})"));
  // Declared before the state, which keeps its address and owns a socket built on it, so the loop
  // is destroyed after both.
  platform::EventLoop loop(2);
  LumivantaModule::State state;
  state.LumivantaLightXML = xml::Document::Parse(LightsStore());
  state.AlarmXML = xml::Document::Parse("<LumivantaAlarm><cams/><emails/></LumivantaAlarm>");
  LumivantaModule::ScopedModule installed(state);
  state.Loop = &loop;
  state.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop);
  loop.Start();
  mobile::MobileHooks hooks;
  // The hooks must be filled in before the next line moves them into the context.
  mobile::WireUnitProtocol(hooks);
  mobile::MobileContext context(state, std::move(hooks));
  mobile::MobileRouter router(context);

  platform::ServerOptions options;
  // The port is picked at run time, so the script learns it through the URL it is given.
  options.port = testsupport::FreeLoopbackPort();
  // std::ref makes the server call this very router instead of a copy. The router and its context
  // are declared earlier and so outlive the server.
  platform::HttpServer server(options, std::ref(router), testsupport::SelfIp());
  ASSERT_TRUE(server.Listen());

  const fs::path artifacts = testsupport::BinaryDir() / "tests/mobile/browser-artifacts";
  // Blocks this thread until the script ends, while the server and the loop go on answering the
  // browser from other threads.
  const platform::ProcessResult browser =
      platform::RunProcess({"node", (source / "tests/mobile/browser/mobile_pages.js").string(),
                            "http://" + testsupport::SelfIp() + ":" + std::to_string(options.port),
                            "alarm secret", artifacts.string()});
  server.Stop();
  EXPECT_TRUE(browser.started);
  // The script's own output is printed only on failure, to tell which step went wrong.
  EXPECT_EQ(browser.exit_status, 0) << browser.output;

  // The tap on the 50 % link sent the setting's channel 1 at half its level.
  const auto frames = sim.WaitForCount(
      [](const testsupport::SimRecord& r) {
        // The size is checked before byte 1 is read, so a short frame is never indexed. The cast
        // matters where char is signed: a code above 127 would otherwise compare as negative.
        return r.received && r.socket == "cmd" && r.data.size() == units::kPacketSize &&
               static_cast<unsigned char>(r.data[1]) == units::UnitCommand::SetLights;
      },
      1, 2s);
  // Exactly one frame is wanted: a second would mean that the tap switched the setting twice.
  ASSERT_EQ(frames.size(), 1u);
  // Channel 1 is stored with value 200, and 200 x 0.5 = 100; an unscaled send would show 200 here.
  EXPECT_EQ(static_cast<unsigned char>(frames[0].data[2]), 100);
  // These must match the file names the script writes to the artifacts folder. The first missing
  // one shows how far the run got.
  for (const char* shot : {"01-login", "02-menu", "03-zones", "04-zone-settings",
                           "05-setting-switched", "06-status"}) {
    EXPECT_TRUE(fs::exists(artifacts / (std::string(shot) + ".png"))) << shot;
  }
  // Stops the loop while the state and its socket still exist; both are destroyed before the loop
  // object itself.
  loop.Stop();
}

}  // namespace
}  // namespace mobiletest
