// The network-settings dialog in a real admin session, talking to a simulated light unit on the
// test LAN: every datagram the unit gets is compared in order and byte for byte, and the tests
// tick the dialog's timer themselves, as the browser would once a second.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/unit_network/ip_dialog.h"
#include "admin/view_fixture.h"
#include "peers/light_unit_sim_driver.h"
#include "support/lan.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using admin::IPDialog;
using nlohmann::json;
using testsupport::SimRecord;

constexpr const char* kMac = "00:11:22:33:44:01";
constexpr const char* kNoConnection =
    "Could not establish a connection to the selected unit!\n\nPlease try again or asign a valid "
    "IP-address by clicking the \"Force IP\" button.";

class IPDialogTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
    unit_ip = testsupport::LanIps()[0];
    module.LumivantaLightXML = xml::Document::Parse(
        "<LumivantaLight><myunits><units><unit mac=\"" + std::string(kMac) + "\" ip=\"" + unit_ip +
        "\" port=\"1000\" type=\"LED5.1\"/></units></myunits><mysettings/><myschedules/>"
        "</LumivantaLight>");
  }

  // The unit on the LAN with the given network settings (and other keys of the simulator).
  void StartUnit(const json& net, const json& more = json::object()) {
    json unit = {{"ip", unit_ip}, {"mac", kMac}, {"net", net}, {"reboot_ms", 100}};
    unit.update(more);
    sim = std::make_unique<testsupport::LightUnitSim>(json{{"units", {unit}}});
  }

  xml::Node Unit() { return module.LumivantaLightXML.SelectFirst("//myunits/units/unit"); }
  std::string UnitIp() {
    return InSession([&] { return Unit().Attribute("ip"); });
  }

  // The dialog shown as the unit's status view shows it.
  IPDialog& Show() {
    return InSession([&]() -> IPDialog& {
      IPDialog& dialog = IPDialog::Of(CurrentPage());
      dialog.UnitNode = Unit();
      dialog.Show();
      return dialog;
    });
  }

  json Tick(IPDialog& dialog) { return browser.Event(dialog.Timer1, "tick"); }
  json TickUntil(IPDialog& dialog, std::int64_t step) {
    json answer;
    while (dialog.timeout != step) answer = Tick(dialog);
    return answer;
  }

  // Waits until the unit's four answers are in the exchange table.
  void AwaitAnswers(const std::string& ip) {
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      if (InSession([&] { return module.MyIPDialogData.count(ip + "-GNM") != 0; })) return;
    }
    FAIL() << "no complete read-back from " << ip;
  }
  void AwaitUnitIp(const std::string& ip) {
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      if (UnitIp() == ip) return;
    }
    FAIL() << "the unit's ip stayed " << UnitIp();
  }

  // Waits until the simulated unit has moved to `ip`.
  void AwaitUnitAt(const std::string& ip) {
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      if (sim->State("0")["ip"] == ip) return;
    }
    FAIL() << "the unit did not move to " << ip;
  }

  // The texts the unit got on its port 65535 and as broadcasts, in order, once settled.
  std::vector<std::string> Received() {
    sim->Sync();
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> texts;
    for (const SimRecord& r : sim->Records())
      if (r.received && (r.socket == "cfg" || r.socket == "lookup")) texts.push_back(r.data);
    return texts;
  }

  std::size_t TableSize() {
    return InSession([&] { return module.MyIPDialogData.size(); });
  }
  static std::vector<std::string> Messages(const json& answer) {
    std::vector<std::string> texts;
    for (const auto& c : answer["cmds"])
      if (c.contains("msg")) texts.push_back(c["msg"]);
    return texts;
  }
  bool Shown() { return CurrentPage().IPDialog1.Visible(); }

  RunningUnitSocket sockets{module};
  std::string unit_ip;
  std::unique_ptr<testsupport::LightUnitSim> sim;
};

const std::vector<std::string> kReadBack = {"LKd3Wo9", "GDH", "GGI", "GBU", "GNM"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ReadBackCase {
  bool dhcp, broadcast;
};

class ReadBackTest : public IPDialogTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, FillsTheDialogFromTheFourAnswers) {
  const ReadBackCase c = GetParam();
  StartUnit({{"dhcp", c.dhcp},
             {"broadcast_cmds", c.broadcast},
             {"gateway", "10.77.0.1"},
             {"netmask", "255.255.255.0"}});
  IPDialog& dialog = Show();
  EXPECT_TRUE(Shown());
  EXPECT_EQ(dialog.Label1.Text(), "IP config for 00:11:22:33:44:01");
  EXPECT_EQ(dialog.InfoTxt.Text(), "IP config for 00:11:22:33:44:01");
  EXPECT_TRUE(dialog.ProgressWheel1.Visible());
  EXPECT_FALSE(dialog.Button2.Visible());
  EXPECT_FALSE(dialog.Checkbox1.Enabled());
  EXPECT_FALSE(dialog.TextField1.Enabled());
  AwaitAnswers(unit_ip);
  EXPECT_EQ(Received(), kReadBack);

  Tick(dialog);
  EXPECT_EQ(dialog.Checkbox1.Value(), c.dhcp);
  EXPECT_EQ(dialog.Checkbox2.Value(), c.broadcast);
  EXPECT_TRUE(dialog.Checkbox1.Enabled());
  EXPECT_TRUE(dialog.Checkbox2.Enabled());
  for (const ui::TextField* field : {&dialog.TextField1, &dialog.TextField2, &dialog.TextField3})
    EXPECT_EQ(field->Enabled(), !c.dhcp);
  EXPECT_EQ(dialog.TextField1.Text(), unit_ip);
  EXPECT_EQ(dialog.TextField2.Text(), "10.77.0.1");
  EXPECT_EQ(dialog.TextField3.Text(), "255.255.255.0");
  EXPECT_EQ(dialog.Button2.Visible(), !c.dhcp);
  EXPECT_TRUE(dialog.Button3.Visible());
  EXPECT_FALSE(dialog.Button1.Visible());
  EXPECT_FALSE(dialog.ProgressWheel1.Visible());
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(dialog.Timer1.GetMode(), ui::Timer::Mode::Off);

  // Showing it again reads back anew; the login's clearing of the boxes is no change of the
  // person's, so nothing can be saved while it loads.
  Show();
  EXPECT_FALSE(dialog.Button2.Visible());
  EXPECT_FALSE(dialog.Checkbox1.Enabled());
  EXPECT_FALSE(dialog.Checkbox2.Enabled());
  for (const ui::TextField* field : {&dialog.TextField1, &dialog.TextField2, &dialog.TextField3}) {
    EXPECT_FALSE(field->Enabled());
    EXPECT_EQ(field->Text(), "");
  }
  AwaitAnswers(unit_ip);
  Tick(dialog);
  EXPECT_EQ(dialog.Checkbox1.Value(), c.dhcp);
  EXPECT_EQ(dialog.Button2.Visible(), !c.dhcp);
  EXPECT_EQ(Received(), Join({kReadBack, kReadBack}));
}

INSTANTIATE_TEST_SUITE_P(Settings, ReadBackTest,
                         ::testing::Values(ReadBackCase{true, true}, ReadBackCase{false, false}));

TEST_F(IPDialogTest, TheCheckBoxesOfferSaveOnlyWhenThePersonChangesThem) {
  StartUnit({{"dhcp", true}, {"broadcast_cmds", true}});
  IPDialog& dialog = Show();
  // Disabled while loading: a change does nothing.
  browser.Check(dialog.Checkbox1, false);
  EXPECT_FALSE(dialog.TextField1.Enabled());
  EXPECT_FALSE(dialog.Button2.Visible());
  AwaitAnswers(unit_ip);
  Tick(dialog);

  browser.Check(dialog.Checkbox2, false);
  EXPECT_TRUE(dialog.Button2.Visible());
  EXPECT_FALSE(dialog.TextField1.Enabled());
  browser.Check(dialog.Checkbox1, false);
  for (const ui::TextField* field : {&dialog.TextField1, &dialog.TextField2, &dialog.TextField3})
    EXPECT_TRUE(field->Enabled());
  browser.Check(dialog.Checkbox1, true);
  EXPECT_FALSE(dialog.TextField2.Enabled());
}

TEST_F(IPDialogTest, SavingDhcpReachesTheUnitAtTheAddressItAnswersFromAfterItsReboot) {
  StartUnit({{"dhcp", false},
             {"broadcast_cmds", true},
             {"static_ip", unit_ip},
             {"gateway", "10.77.0.1"},
             {"netmask", "255.255.255.0"}});
  IPDialog& dialog = Show();
  AwaitAnswers(unit_ip);
  Tick(dialog);
  browser.Check(dialog.Checkbox1, true);
  browser.Click(dialog.Button2);
  EXPECT_EQ(dialog.timeout, 1000);

  Tick(dialog);
  EXPECT_EQ(dialog.InfoTxt.Text(), "Configuring unit...");
  EXPECT_TRUE(dialog.InfoTxt.Visible());
  EXPECT_FALSE(dialog.Button3.Visible());
  EXPECT_FALSE(dialog.Checkbox1.Enabled());
  Tick(dialog);
  Tick(dialog);
  EXPECT_EQ(dialog.InfoTxt.Text(), "Rebooting unit...");
  EXPECT_EQ(Received(), Join({kReadBack, {"SBU1|1000", "SDH1|1001", "E"}}));
  EXPECT_TRUE(sim->State("0")["net"]["dhcp"].get<bool>());

  // The DHCP server hands the unit another address; the lookup ten ticks after "E" finds it.
  const std::string new_ip = testsupport::LanIps()[1];
  sim->Command("move 0 " + new_ip);
  TickUntil(dialog, 1012);
  EXPECT_EQ(Received().size(), kReadBack.size() + 3);
  Tick(dialog);
  AwaitUnitIp(new_ip);
  TickUntil(dialog, 1016);
  Tick(dialog);  // the 17th: logs in again, at the address the unit answered from
  EXPECT_EQ(dialog.timeout, 0);
  EXPECT_FALSE(dialog.InfoTxt.Visible());
  AwaitAnswers(new_ip);
  Tick(dialog);
  EXPECT_TRUE(dialog.Checkbox1.Value());
  EXPECT_EQ(dialog.TextField1.Text(), new_ip);
  EXPECT_EQ(Received(), Join({kReadBack, {"SBU1|1000", "SDH1|1001", "E", "X"}, kReadBack}));
  // The new address is kept in memory only.
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
}

TEST_F(IPDialogTest, SavingAStaticAddressReachesTheUnitThereAfterItsReboot) {
  StartUnit({{"dhcp", true},
             {"broadcast_cmds", false},
             {"gateway", "10.77.0.1"},
             {"netmask", "255.255.255.0"}});
  const std::string new_ip = testsupport::LanIps()[2];
  IPDialog& dialog = Show();
  AwaitAnswers(unit_ip);
  Tick(dialog);
  browser.Check(dialog.Checkbox1, false);
  browser.Type(dialog.TextField1, new_ip);
  browser.Type(dialog.TextField3, "255.255.0.0");
  browser.Click(dialog.Button2);
  EXPECT_EQ(dialog.timeout, 2000);

  TickUntil(dialog, 2005);
  EXPECT_EQ(UnitIp(), unit_ip);
  Tick(dialog);  // "E": from now on the unit is at the typed address
  EXPECT_EQ(UnitIp(), new_ip);
  const std::vector<std::string> save = {
      "SBU0|2000",         "SDH0|2001",           "SIP" + new_ip + "|2002",
      "SGI10.77.0.1|2003", "SNM255.255.0.0|2004", "E"};
  EXPECT_EQ(Received(), Join({kReadBack, save}));
  AwaitUnitAt(new_ip);  // the reboot takes the unit seconds, the test's ticks none

  TickUntil(dialog, 2019);
  Tick(dialog);  // the 20th: logs in again at the new address
  EXPECT_EQ(dialog.timeout, 0);
  AwaitAnswers(new_ip);
  Tick(dialog);
  EXPECT_FALSE(dialog.Checkbox1.Value());
  EXPECT_EQ(dialog.TextField1.Text(), new_ip);
  EXPECT_EQ(dialog.TextField3.Text(), "255.255.0.0");
  EXPECT_EQ(Received(), Join({kReadBack, save, {"X"}, kReadBack}));
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
}

TEST_F(IPDialogTest, AStaticSaveNeedsThreeAddresses) {
  StartUnit({{"dhcp", false}, {"gateway", "10.77.0.1"}, {"netmask", "255.255.255.0"}});
  IPDialog& dialog = Show();
  AwaitAnswers(unit_ip);
  Tick(dialog);
  // Each field in turn holds the bad value while the other two hold the unit's good ones.
  for (ui::TextField* field : {&dialog.TextField1, &dialog.TextField2, &dialog.TextField3}) {
    const std::string good = field->Text();
    for (const char* bad : {"", "10.77.0", "10.77.0.9|2009", "unit.example"}) {
      SCOPED_TRACE(good + " -> " + bad);
      browser.Type(*field, bad);
      const json answer = browser.Click(dialog.Button2);
      EXPECT_EQ(Messages(answer),
                std::vector<std::string>{"Please type in a valid IP number, gateway and subnet "
                                         "mask (four numbers separated by dots, such as "
                                         "192.168.1.20)."});
      EXPECT_EQ(dialog.timeout, 0);
      EXPECT_EQ(dialog.Timer1.GetMode(), ui::Timer::Mode::Off);
    }
    browser.Type(*field, good);
  }
  EXPECT_EQ(Received(), kReadBack);
}

TEST_F(IPDialogTest, AWrongLoginTimesOutOnTheSixthTickAndOffersForceIP) {
  StartUnit({{"dhcp", true}}, {{"login", "Zz9Zz9"}});
  IPDialog& dialog = Show();
  for (int tick = 1; tick <= 5; ++tick) {
    EXPECT_TRUE(Messages(Tick(dialog)).empty());
    EXPECT_EQ(dialog.timeout, tick);
    EXPECT_TRUE(dialog.ProgressWheel1.Visible());
  }
  EXPECT_EQ(Messages(Tick(dialog)), std::vector<std::string>{kNoConnection});
  EXPECT_EQ(dialog.timeout, 0);
  EXPECT_EQ(dialog.Timer1.GetMode(), ui::Timer::Mode::Off);
  EXPECT_FALSE(dialog.ProgressWheel1.Visible());
  EXPECT_TRUE(dialog.Button1.Visible());
  EXPECT_FALSE(dialog.Button2.Visible());
  EXPECT_TRUE(dialog.Button3.Visible());
  EXPECT_FALSE(dialog.Checkbox1.Enabled());
  EXPECT_TRUE(dialog.TextField1.Enabled());
  EXPECT_EQ(dialog.TextField1.Text(), unit_ip);
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(Received(), std::vector<std::string>{"LKd3Wo9"});
}

TEST_F(IPDialogTest, AnAddressThatIsNoAddressEndsTheLoginAsATimeOut) {
  InSession([&] { Unit().SetAttribute("ip", "unit.example"); });
  IPDialog& dialog = Show();
  // The next answer brings the message.
  const json answer = browser.Type(dialog.TextField1, "unit.example");
  EXPECT_EQ(Messages(answer), std::vector<std::string>{kNoConnection});
  EXPECT_TRUE(dialog.Button1.Visible());
  EXPECT_TRUE(dialog.Button3.Visible());
  EXPECT_EQ(dialog.TextField1.Text(), "unit.example");
  EXPECT_EQ(dialog.Timer1.GetMode(), ui::Timer::Mode::Off);
  EXPECT_EQ(TableSize(), 0u);
}

TEST_F(IPDialogTest, ForceIPBroadcastsTheAddressLooksTheUnitUpAndClosesTheSheet) {
  StartUnit({{"dhcp", true}}, {{"login", "Zz9Zz9"}});
  IPDialog& dialog = Show();
  TickUntil(dialog, 5);
  Tick(dialog);
  sim->Command("config 0 {\"login\": \"Kd3Wo9\"}");
  Received();
  sim->ClearRecords();

  // Anything but a numeric address is refused: it would become the unit's destination.
  for (const char* bad : {"", "abc", "10.77.0.7/x"}) {
    SCOPED_TRACE(bad);
    browser.Type(dialog.TextField1, bad);
    EXPECT_EQ(Messages(browser.Click(dialog.Button1)),
              std::vector<std::string>{"Please type in a valid IP address"});
    EXPECT_EQ(UnitIp(), unit_ip);
    EXPECT_TRUE(Shown());
  }
  EXPECT_TRUE(Received().empty());

  const std::string new_ip = testsupport::LanIps()[3];
  browser.Type(dialog.TextField1, new_ip);
  const json answer = browser.Click(dialog.Button1);
  EXPECT_EQ(Messages(answer),
            std::vector<std::string>{"An attempt to force the IP address " + new_ip +
                                     " was made.\n\nPlease re-open these "
                                     "settings again in a few seconds."});
  EXPECT_FALSE(Shown());
  EXPECT_EQ(UnitIp(), new_ip);
  EXPECT_EQ(Received(), (std::vector<std::string>{"A00:11:22:33:44:01/Kd3Wo9/" + new_ip, "X"}));
  EXPECT_EQ(sim->State("0")["ip"], new_ip);
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));

  // Opened again, it reads back from the unit at its new address.
  Show();
  AwaitAnswers(new_ip);
  Tick(dialog);
  EXPECT_EQ(dialog.TextField1.Text(), new_ip);
  EXPECT_TRUE(dialog.Checkbox1.Value());
}

TEST_F(IPDialogTest, CloseStopsTheTicksAndLogsOut) {
  StartUnit({{"dhcp", true}}, {{"login", "Zz9Zz9"}});
  IPDialog& dialog = Show();
  Tick(dialog);
  EXPECT_EQ(TableSize(), 1u);
  browser.Click(dialog.Button3);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(dialog.Timer1.GetMode(), ui::Timer::Mode::Off);
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(Received(), (std::vector<std::string>{"LKd3Wo9", "O"}));
}

}  // namespace
}  // namespace admintest
