// Status forwarding switched at once, its URL, and the input takeover options.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "admin/daemon/daemon_settings_fixture.h"
#include "platform/event_loop.h"
#include "units/unit_sockets.h"

namespace admintest {
namespace {

// Gives the module a running loop for the length of a test, and probes UDP port 6060 from outside
// the module to tell whether forwarding really holds it.
class ForwardingTest : public DaemonSettingsTest {
 protected:
  ForwardingTest() {
    module.Loop = &loop;
    loop.Start();
  }
  ~ForwardingTest() override {
    // The socket goes first, in the session and while the loop still runs; a test that ends early
    // may have left forwarding on. Resetting an empty pointer does nothing.
    InSession([this] { module.MyReporterSock1.reset(); });
    loop.Stop();
  }
  // A socket on UDP port 6060 that shares it with nobody, or -1 when the port is taken.
  static int HoldPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6060);
    // The zeroed address means every local interface, and no reuse option is set, so the bind
    // fails while another socket holds the port on any of them. The caller must close the
    // descriptor it gets.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }
  static bool PortFree() {
    const int fd = HoldPort();
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  platform::EventLoop loop{1};
};

TEST_F(ForwardingTest, SwitchingOnOpensTheSocketWithTheStoredUrlAndOffClosesIt) {
  SetPref("efwurl", "http://stored/");
  admin::MDSettings& panel = OpenPanel();
  // The typed URL stays in the field until Button4 stores it, so the socket below still opens with
  // the stored one.
  browser.Type(panel.EventFWURLfld, "http://typed/");
  browser.Select(panel.EventFWPopup, 1);
  ASSERT_TRUE(module.MyReporterSock1);
  EXPECT_EQ(module.MyReporterSock1->SpitDestination, "http://stored/");
  EXPECT_EQ(module.MyReporterSock1->SpitFormat, 1);
  EXPECT_TRUE(module.ReportData.has_value());
  EXPECT_FALSE(PortFree());
  EXPECT_EQ(Pref("efw"), "1");

  EXPECT_TRUE(panel.Button4.Enabled());
  browser.Click(panel.Button4);
  EXPECT_EQ(Pref("efwurl"), "http://typed/");
  // The open socket takes the new URL at once, without forwarding being switched off and on.
  EXPECT_EQ(module.MyReporterSock1->SpitDestination, "http://typed/");
  EXPECT_FALSE(panel.Button4.Enabled());

  browser.Select(panel.EventFWPopup, 0);
  EXPECT_FALSE(module.MyReporterSock1);
  EXPECT_FALSE(module.ReportData.has_value());
  EXPECT_FALSE(panel.EventFWURLfld.Enabled());
  EXPECT_TRUE(PortFree());
  EXPECT_EQ(Pref("efw"), "0");
}

TEST_F(ForwardingTest, APortInUseLeavesForwardingOffAndStoresNothing) {
  // The test must own the port itself; if something else has it, the assertion stops here.
  const int holder = HoldPort();
  ASSERT_GE(holder, 0);
  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(MessageBoxes(browser.Select(panel.EventFWPopup, 1)).size(), 1u);
  EXPECT_FALSE(module.MyReporterSock1);
  EXPECT_EQ(panel.EventFWPopup.ListIndex(), 0);
  // Still empty rather than "0": the failed switch must not write the preference at all.
  EXPECT_EQ(Pref("efw"), "");
  close(holder);
}

TEST_F(DaemonSettingsTest, TakeoverRowsAndTheirCheckBoxesSetPreferencesAndModuleFlags) {
  admin::MDSettings& panel = OpenPanel();
  // Nothing stored: row 0, the boxes off and disabled ("Prevent" unchecked matches the default).
  EXPECT_EQ(panel.PopupMenu1.ListIndex(), 0);
  EXPECT_FALSE(panel.ConflictCheckbox.Value());
  EXPECT_FALSE(panel.ConflictCheckbox.Enabled());
  EXPECT_FALSE(panel.ConflictCheckbox1.Enabled());

  browser.Select(panel.PopupMenu1, 7);
  EXPECT_EQ(Pref("iptakeoverbtns"), "7");
  EXPECT_EQ(module.iptakeoverbtns, 7);
  browser.Check(panel.ConflictCheckbox, true);
  // This box is stored inverted: checked writes ManualConflict "0", unchecked writes "1".
  // ConflictCheckbox1 is stored straight.
  EXPECT_EQ(Pref("ManualConflict"), "0");
  EXPECT_FALSE(module.ManualConflict);
  browser.Check(panel.ConflictCheckbox1, true);
  EXPECT_EQ(Pref("ManualConflictBroadcast"), "1");
  EXPECT_TRUE(module.ManualConflictBroadcast);

  browser.Select(panel.PopupMenu1, 0);
  EXPECT_FALSE(panel.ConflictCheckbox.Enabled());
  // Row 0 only disables the box; the choice made under row 7 is kept.
  EXPECT_EQ(Pref("ManualConflict"), "0");
  EXPECT_FALSE(module.ManualConflict);

  browser.Select(panel.PopupMenu1, 2);
  browser.Check(panel.ConflictCheckbox, false);
  EXPECT_EQ(Pref("ManualConflict"), "1");
  EXPECT_TRUE(module.ManualConflict);

  // A new panel shows what is stored.
  admin::MDSettings& again = OpenPanel();
  // Opening again replaces the panel, so `panel` must not be used from here on.
  EXPECT_EQ(again.PopupMenu1.ListIndex(), 2);
  EXPECT_FALSE(again.ConflictCheckbox.Value());
  EXPECT_TRUE(again.ConflictCheckbox1.Value());
  EXPECT_TRUE(again.ConflictCheckbox1.Enabled());
}

}  // namespace
}  // namespace admintest
