// The receive handler of the network-settings socket: which datagrams it takes, where it stores
// them and which query it sends next. The unit on the LAN records what it gets and answers
// nothing (its login code differs), so each case's datagrams come from the test alone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/lumivanta_module.h"
#include "peers/light_unit_sim_driver.h"
#include "platform/event_loop.h"
#include "support/lan.h"
#include "units/ip_config_exchange.h"
#include "units/unit_sockets.h"

namespace unittest {
namespace {

using namespace std::chrono_literals;
using Table = std::map<std::string, std::string>;

struct ExchangeCase {
  const char* name;
  Table before;
  std::vector<std::pair<int, std::string>> datagrams;  // (LAN address index, text)
  Table after;
  std::vector<std::string> sent;  // to the first LAN address, in order
};

class IPConfigExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(IPConfigExchangeTest, ReceiveHandler) {
  ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
  const ExchangeCase& c = GetParam();
  const std::vector<std::string> lan = testsupport::LanIps();
  testsupport::LightUnitSim unit(nlohmann::json{
      {"units", {{{"ip", lan[0]}, {"mac", "00:11:22:33:44:01"}, {"login", "silent"}}}}});
  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed{module};
  platform::EventLoop loop(1);
  units::IPDialogSock1 socket(loop);
  for (const auto& [key, value] : c.before) module.MyIPDialogData[key] = value;

  for (const auto& [from, text] : c.datagrams)
    socket.Event_DataAvailable({lan[static_cast<std::size_t>(from)], 40000, text});

  EXPECT_EQ(module.MyIPDialogData, c.after);
  unit.Sync();
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> sent;
  for (const auto& r : unit.Received("0", "cfg")) sent.push_back(r.data);
  EXPECT_EQ(sent, c.sent);
}

const std::string A = testsupport::HasLan() ? testsupport::LanIps()[0] : "";
const std::string B = testsupport::HasLan() ? testsupport::LanIps()[1] : "";

INSTANTIATE_TEST_SUITE_P(
    Cases, IPConfigExchangeTest,
    ::testing::Values(
        ExchangeCase{"an address without a login is not heard", {}, {{0, "A"}, {0, "D1"}}, {}, {}},
        ExchangeCase{"answers before the login's ack are dropped; a lower-case ack counts",
                     {{A + "-L", "0"}},
                     {{0, "D1"}, {0, "a"}},
                     {{A + "-L", "1"}},
                     {"GDH"}},
        ExchangeCase{"answers fill the keys in query order, a fifth is dropped",
                     {{A + "-L", "1"}},
                     {{0, "D0"}, {0, "Gx"}, {0, "B"}, {0, "N255.0.0.0"}, {0, "Zmore"}},
                     {{A + "-L", "1"},
                      {A + "-GDH", "0"},
                      {A + "-GGI", "x"},
                      {A + "-GBU", ""},
                      {A + "-GNM", "255.0.0.0"}},
                     {"GGI", "GBU", "GNM"}},
        ExchangeCase{"another unit's answers do not fill this one's",
                     {{A + "-L", "1"}},
                     {{1, "D0"}, {1, "A"}},
                     {{A + "-L", "1"}},
                     {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace unittest
