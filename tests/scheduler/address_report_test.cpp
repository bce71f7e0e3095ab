/*
 * Checks the address report from its contents to its delivery. The first tests compare the port
 * choice, key and request URL with fixed values; the others let the code send to a local HTTP
 * server and look at the recorded queries. Reports go out in the background, so a test polls for
 * an expected one and sleeps for a fixed time before concluding that none came.
 */
#include "scheduler/address_report.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/net_interfaces.h"
#include "scheduler/schedule_timer.h"
#include "support/http_test_server.h"
#include "support/temp_folder.h"

namespace scheduler {
namespace {

TEST(AddressReport, PortIsTheHttpsOneOnlyWhenItIs443) {
  struct Case {
    int port, ssl_port;
    std::string lport;
  };
  // With 80/443 the HTTPS port is reported because it is 443. With 8080/8443 it is not 443, so the
  // plain port 8080 is used, and 443/8443 reports the plain port too, which happens to be 443.
  for (const Case& c : {Case{80, 443, "443"}, Case{8080, 8443, "8080"}, Case{443, 8443, "443"}}) {
    EXPECT_EQ(MakeAddressReport("10.0.0.2", c.port, c.ssl_port, "abcdefghijkl").lport, c.lport)
        << c.port << "/" << c.ssl_port;
  }
}

TEST(AddressReport, KeyIsTheLowerCaseDigestOfAddressConstantAndPort) {
  const AddressReport report = MakeAddressReport("192.168.1.20", 8080, 8443, "abcdefghijkl");
  EXPECT_EQ(report.lip, "192.168.1.20");
  // The literal pins the exact key: a change to the digest, to its letter case or to the text that
  // goes into it breaks this line.
  EXPECT_EQ(report.key, "fc5347fc85e1621294113e12d66f0f0e");
  EXPECT_EQ(AddressReportRequestUrl("http://reports.example/", report),
            "http://reports.example/lumivanta_daemon.php?lip=192.168.1.20&lport=8080"
            "&key=fc5347fc85e1621294113e12d66f0f0e");
}

// A report service on loopback that records the query of each request.
class ReportService : public ::testing::Test {
 protected:
  ReportService() {
    server.Server().Get("/lumivanta_daemon.php", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
      // Requests are handled on the server's thread while the test thread reads the list, so both
      // sides take the mutex.
      std::lock_guard<std::mutex> guard(mutex);
      queries.push_back(request.get_param_value("lip") + " " + request.get_param_value("lport") +
                        " " + request.get_param_value("key"));
      response.status = 500;  // the answer plays no part
    });
    server.Start();
  }
  std::vector<std::string> Queries() {
    std::lock_guard<std::mutex> guard(mutex);
    return queries;
  }
  // The report goes out in the background: the queries once `count` have come, or after 3 s.
  std::vector<std::string> QueriesOnce(std::size_t count) {
    for (int i = 0; i < 300 && Queries().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Queries();
  }

  testsupport::HttpTestServer server;
  std::mutex mutex;
  std::vector<std::string> queries;
};

TEST_F(ReportService, TheFirstSchedulerRunSendsTheReport) {
  testsupport::ScopedEnv url("LUMIVANTA_REPORT_URL", server.BaseUrl().c_str());
  // No constant is supplied here, so the literal passed to MakeAddressReport below is the one the
  // report must fall back on.
  testsupport::ScopedEnv constant("LUMIVANTA_REPORT_CONSTANT", nullptr);
  platform::EventLoop loop;
  xml::Document lights;
  ClockTime sunrise{}, sunset{};
  std::int64_t dst = 0, day_ticker = 0, scan_ticker = 0;
  bool monitor_cams = false;
  ScheduleTimer timer(loop, {.LumivantaLightXML = lights,
                             .Sunrise = sunrise,
                             .Sunset = sunset,
                             .IsDaylightSavingsTime = dst,
                             .DayTicker = day_ticker,
                             .ScanTicker = scan_ticker,
                             .MonitorCams = monitor_cams});
  // The ports have to be set before the first run, because that run already sends the report
  // carrying them.
  timer.SetWebPorts(8080, 8443);
  // The loop is not started, so the scheduler runs only when the test calls it.
  timer.Event_Action();
  const std::string lip = platform::LocalAddress();
  const AddressReport expected = MakeAddressReport(lip, 8080, 8443, "LvnDaemon222");
  EXPECT_EQ(QueriesOnce(1), std::vector<std::string>{lip + " 8080 " + expected.key});
  timer.Event_Action();
  // An unwanted second report could not be waited for, so the test gives it 300 ms to arrive
  // before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Queries().size(), 1u) << "one report a day";
}

TEST_F(ReportService, NothingGoesOutWithoutAConfiguredService) {
  testsupport::ScopedEnv url("LUMIVANTA_REPORT_URL", nullptr);
  SendAddressReport(80, 443);
  // An empty URL is set over the first override, and has to count as not configured just as the
  // null one does.
  testsupport::ScopedEnv empty("LUMIVANTA_REPORT_URL", "");
  SendAddressReport(80, 443);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Queries().empty());
}

}  // namespace
}  // namespace scheduler
