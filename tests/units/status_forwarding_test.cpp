// Status forwarding and the UnitStatusReport: event datagrams, requests to port 1001 and the JSON
// posted to an HTTP sink.
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "core/unit_registry.h"
#include "support/http_test_server.h"
#include "units/unit_protocol_fixture.h"
#include "units/unit_status_report.h"

namespace unittest {
namespace {

// Callers vary only the offset. The single-digit month, day, minute and second make missing zero
// padding show up in the text, as in 2015-03-07T18:05:09.
platform::LocalDateTime At(double gmt_offset) {
  platform::LocalDateTime time;
  time.year = 2015;
  time.month = 3;
  time.day = 7;
  time.hour = 18;
  time.minute = 5;
  time.second = 9;
  time.gmt_offset = gmt_offset;
  return time;
}

TEST(UnitStatusReport, HasItsTwentyThreeLinesWithEveryValueEscaped) {
  xml::Document store =
      xml::Document::Parse("<unit mac=\"0.4.163.1.2.3\" name=\"Hall &quot;A&quot; \\ x\">" +
                           ChannelsXml({}) + "<btn1/></unit>");
  xml::Node unit = store.Root();
  unit.SelectFirst("ch1").SetAttribute("watt", "60");
  unit.SelectFirst("ch2").SetAttribute("watt", "7.5");
  // A watt value that is no number counts as 0, so ch3 reports no power although its rate is 40.4.
  unit.SelectFirst("ch3").SetAttribute("watt", "abc");
  // A level byte becomes a percentage by dividing it by 2.5: 101 gives 40.4, and 251 gives 100.4,
  // which is not capped. Power is the watt attribute times that share, so ch2 has 7.5 at 50% =
  // 3.75, and with the 60 of ch1 the total is 63.75.
  const UnitCommandPacket frame = Packet(Code::ReadChannelLevels, {250, 125, 101, 1, 251});
  // The text is compared byte for byte, uneven indentation included: ch1 has a leading space and
  // the later channels have none.
  std::string expected =
      "{\n\"Lumivanta Unit\": {\n"
      " \"timestamp\": \"2015-03-07T18:05:09+01:00\",\n"
      " \"id\": \"0.4.163.1.2.3\",\n"
      " \"name\": \"Hall \\\"A\\\" \\\\ x\",\n"
      " \"ip\": \"10.77.0.2\",\n"
      " \"power_w_tot\": \"63.75\",\n"
      " \"channels\": {\n"
      " \"ch1\": {\"rate_%\": \"100\", \"power_w\": \"60\"} ,\n"
      "\"ch2\": {\"rate_%\": \"50\", \"power_w\": \"3.75\"} ,\n"
      "\"ch3\": {\"rate_%\": \"40.4\", \"power_w\": \"0\"} ,\n"
      "\"ch4\": {\"rate_%\": \"0.4\", \"power_w\": \"0\"} ,\n"
      "\"ch5\": {\"rate_%\": \"100.4\", \"power_w\": \"0\"} ,\n";
  for (int k = 6; k <= 11; ++k) {
    expected += "\"ch" + std::to_string(k) + "\": {\"rate_%\": \"0\", \"power_w\": \"0\"} ,\n";
  }
  // The last channel takes no comma; the three braces after it close the channels, the unit and
  // the whole object.
  expected += "\"ch12\": {\"rate_%\": \"0\", \"power_w\": \"0\"} \n}\n}\n}";
  const std::string report = LumivantaReporter::UnitStatusReport(unit, "10.77.0.2", frame, At(1));
  EXPECT_EQ(report, expected);
  // Parsing the report back proves that it is valid JSON and that the escaped quotes and backslash
  // turn into the stored name again.
  const json parsed = json::parse(report);
  EXPECT_EQ(parsed["Lumivanta Unit"]["name"], "Hall \"A\" \\ x");

  // btn1 goes as well, so no element is left after ch11 that could pass for the twelfth channel.
  // The report then throws instead of returning a shorter list.
  unit.SelectFirst("btn1").Remove();
  unit.SelectFirst("ch12").Remove();
  EXPECT_THROW(LumivantaReporter::UnitStatusReport(unit, "10.77.0.2", frame, At(1)),
               std::invalid_argument);
}

TEST(UnitStatusReport, TimestampOffsetsAndNumbers) {
  // The offset is printed in whole hours, rounded to the nearest: 5.75 becomes +06:00 and -3.25
  // becomes -03:00. Zero takes a plus sign.
  const std::pair<double, const char*> offsets[] = {
      {1, "+01:00"}, {-5, "-05:00"}, {0, "+00:00"}, {5.75, "+06:00"}, {-3.25, "-03:00"}};
  for (const auto& [offset, suffix] : offsets) {
    EXPECT_EQ(LumivantaReporter::ReportTimestamp(At(offset)),
              std::string("2015-03-07T18:05:09") + suffix);
  }
  // Whole results carry no decimal point. 1234567.8 is rounded to 1234568, and 1e-9 comes out as a
  // plain 0, not in exponent form.
  const std::pair<double, const char*> numbers[] = {
      {0, "0"},       {100, "100"},           {40.4, "40.4"}, {0.4, "0.4"},
      {3.75, "3.75"}, {1234567.8, "1234568"}, {1e-9, "0"},    {-2.5, "-2.5"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(units::FormatDecimal(value), text) << value;
}

// Past about 1e57 the fixed form no longer fits a small buffer: the text must still be the
// number's own digits, reading back as the same value.
TEST(UnitStatusReport, HugeNumbersKeepTheirDigits) {
  // The second value is the expected text length: 1e57 has 58 digits, and -4.5e120 has 121 digits
  // plus the minus sign.
  const std::pair<double, std::size_t> cases[] = {
      {1e57, 58}, {-4.5e120, 122}, {1.7976931348623157e308, 309}};
  for (const auto& [value, length] : cases) {
    const std::string text = units::FormatDecimal(value);
    EXPECT_EQ(text.size(), length) << value;
    // The search starts behind the sign of a negative value, so a decimal point, an exponent or a
    // second sign anywhere fails the check.
    EXPECT_EQ(text.find_first_not_of("0123456789", value < 0 ? 1 : 0), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

// SetUp stores only the first of these units. The second exists in the simulator alone and serves
// as the sender that the daemon does not know.
const json kUnits = {{"units",
                      {{{"ip", "10.77.0.2"},
                        {"port", 1000},
                        {"mac", "0.4.163.1.2.3"},
                        {"levels", {250, 125, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
                       {{"ip", "10.77.0.3"}, {"port", 1000}, {"mac", "0.4.163.1.2.4"}}}}};

class StatusForwardingTest : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    // The hook runs before the mutex is taken, so a hook that blocks holds back its own post but
    // does not stop the test thread from reading the reports received so far.
    sink.Server().Post("/report", [this](const httplib::Request& request, httplib::Response&) {
      if (while_posting) while_posting();
      std::lock_guard<std::mutex> guard(mutex);
      reports.push_back(request.get_param_value("data"));
      changed.notify_all();
    });
    sink.Start();
    Locked([&] {
      LumivantaModule::AddLumivantaLightUnit(state.LumivantaLightXML, "0.4.163.1.2.3", "10.77.0.2",
                                             "1000", "LED5.2");
      xml::Node unit = state.LumivantaLightXML.SelectFirst("//unit");
      unit.SetAttribute("name", "Hall \"North\"");
      unit.SelectFirst("ch1").SetAttribute("watt", "60");
      LumivantaModule::StartStatusForwarding(sink.BaseUrl() + "/report", 1);
    });
  }

  // Counts all reports since the start of the test, not just new ones, so a caller asks for 2
  // after the second event. After 3 seconds it returns whatever has arrived, which is why callers
  // check the size.
  std::vector<json> WaitForReports(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 3s, [&] { return reports.size() >= count; });
    std::vector<json> parsed;
    for (const std::string& text : reports) parsed.push_back(json::parse(text));
    return parsed;
  }

  // Picks the frames that unit 0 received on its forwarding socket. The count is cumulative here
  // too.
  std::vector<SimRecord> StatusRequests(std::size_t count) {
    return sim.WaitForCount(
        [](const SimRecord& r) { return r.received && r.socket == "fwd" && r.unit == "0"; }, count,
        2s);
  }

  testsupport::HttpTestServer sink;
  // Runs in the sink while the daemon waits for the answer to a report.
  std::function<void()> while_posting;
  // Guards reports, which the sink's handler fills while the test thread waits on changed.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> reports;
  testsupport::LightUnitSim sim{kUnits};
};

TEST_F(StatusForwardingTest, AnEventDatagramLeadsToARequestOnPort1001AndAReport) {
  sim.Command("event 0");  // "btn=1" broadcast from the unit's command port
  const auto requests = StatusRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Hex(requests[0].data), Hex(Frame(Code::ReadChannelLevels)));
  // The request leaves from port 6060, the same port the event datagrams are sent to, so the
  // unit's answer comes back there.
  EXPECT_EQ(requests[0].peer, testsupport::SelfIp() + ":6060");

  const auto parsed = WaitForReports(1);
  ASSERT_EQ(parsed.size(), 1u);
  const json& report = parsed[0]["Lumivanta Unit"];
  EXPECT_EQ(report["name"], "Hall \"North\"");
  EXPECT_EQ(report["id"], "0.4.163.1.2.3");
  EXPECT_EQ(report["ip"], "10.77.0.2");
  // ch2 runs at 50% but was given no watt value in SetUp, so only the 60 of ch1 counts.
  EXPECT_EQ(report["power_w_tot"], "60");
  EXPECT_EQ(report["channels"]["ch2"]["rate_%"], "50");

  // An address that no stored unit holds is not asked.
  sim.Command("event 1 CMD=7 " + testsupport::SelfIp() + ":6060");
  sim.Sync();
  // Nothing signals that a request was not sent, so the test allows some time before it checks
  // that none came.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sim.Received("1", "fwd").empty());
}

TEST_F(StatusForwardingTest, NoReportIsLostAfterAReadUnitInfoFrame) {
  // The final 70 and 3 are not part of the frame expected below, so the echo must not carry them
  // over.
  const std::string info = Frame(Code::ReadUnitInfo, {41, 125, 249}, {}, 70, 3);
  sim.Command("send 0 fwd " + testsupport::SelfIp() + ":6060 " + Hex(info));
  // Echoed as a level request with bytes 2 to 25 as received.
  const auto requests = StatusRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Hex(requests[0].data), Hex(Frame(Code::ReadChannelLevels, {41, 125, 249})));
  EXPECT_EQ(WaitForReports(1).size(), 1u);

  for (std::size_t n = 2; n <= 3; ++n) {
    sim.Command("event 0 cmd=1");
    EXPECT_EQ(WaitForReports(n).size(), n);
  }

  // Switched off, nothing listens any more.
  Locked([&] { LumivantaModule::StopStatusForwarding(); });
  sim.Command("event 0");
  std::this_thread::sleep_for(200ms);
  sim.Sync();
  // One request came from the information frame and two from the events; the event after switching
  // off adds none.
  EXPECT_EQ(sim.Received("0", "fwd").size(), 3u);
}

TEST_F(StatusForwardingTest, SwitchingOffWhileAReportIsPostedLeavesTheDaemonSound) {
  // The post waits with the module lock given up, so the settings may drop the socket that is
  // still handling the frame.
  while_posting = [this] { Locked([] { LumivantaModule::StopStatusForwarding(); }); };
  sim.Command("event 0");
  ASSERT_EQ(WaitForReports(1).size(), 1u);
  // The sink records a report before it answers, so the daemon may still be busy with the post
  // when WaitForReports returns.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Locked([&] { return state.MyReporterSock1 != nullptr; }));

  // Left in place, the hook would switch forwarding off again during the next report.
  while_posting = nullptr;
  Locked([&] { LumivantaModule::StartStatusForwarding(sink.BaseUrl() + "/report", 1); });
  sim.Command("event 0");
  EXPECT_EQ(WaitForReports(2).size(), 2u);
}

TEST_F(StatusForwardingTest, ASlowDestinationHoldsNoLoopThread) {
  // The first report is held in the sink; the loop's two threads stay free meanwhile, so the
  // next two events are still asked about at once and their reports follow, one at a time.
  std::promise<void> release;
  // Every held post waits on its own copy of the shared future, and posts that come after the
  // release pass straight through.
  const std::shared_future<void> released = release.get_future().share();
  while_posting = [released] { released.wait(); };
  sim.Command("event 0");
  ASSERT_EQ(StatusRequests(1).size(), 1u);
  std::this_thread::sleep_for(100ms);
  for (std::size_t n = 2; n <= 3; ++n) {
    sim.Command("event 0 cmd=1");
    // The first report is still held here, so a request that arrives proves that the event was
    // handled without waiting for the sink.
    EXPECT_EQ(StatusRequests(n).size(), n);
  }
  release.set_value();
  EXPECT_EQ(WaitForReports(3).size(), 3u);
}

}  // namespace
}  // namespace unittest
