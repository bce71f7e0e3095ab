// The camera panel opened from its menu row in a real admin session: the load, change tracking,
// "Save Cam", the kind presets and the event registration sent to a simulated camera.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin/cameras/camera_views.h"
#include "admin/cameras/ip_cam.h"
#include "admin/view_fixture.h"
#include "platform/event_loop.h"
#include "support/lan.h"
#include "support/simulated_camera.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

// The id of "Porch", the fully filled camera in the fixture's document.
constexpr const char* kCameraId = "C-20250101120000";

// Tests open the panel by clicking menu rows, edit it through browser events and compare three
// places: the panel's controls, the camera's element in memory and the alarm file. Edits stay in
// the panel until "Save Cam" moves them into the other two.
class IPCamTest : public ViewTest {
 protected:
  IPCamTest() {
    // "Porch" has a value for each field, mixed check boxes and an attribute the panel has no
    // field for. The second camera has only an id and a name, which shows what the panel assumes
    // for the rest.
    module.AlarmXML = xml::Document::Parse(
        R"(<LumivantaAlarm recloc=""><cams><cam id="C-20250101120000" name="Porch" ip="10.77.0.2" un="admin" pw="pw1" vidURL="rtsp://10.77.0.2/live.sdp" imgURL="https://10.77.0.2/snap.jpg" DA="0" HA="1" A="1" extra="kept"/><cam id="C-20250101120001" name="New IP-Camera"/></cams></LumivantaAlarm>)");
    // The registration test expects this port in the body sent to the camera.
    services->Port = 18080;
    admin::InstallCameraViews(services->Views);
  }

  // The panel as a click on the camera's menu row opens it.
  admin::IPCam& OpenPanel(const std::string& name) {
    // The arrow is pressed only while the camera rows are folded away, so a test can call
    // OpenPanel repeatedly.
    if (!CurrentSession().ExpandedCams) PressArrow(CurrentSession(), "Alarm Config");
    ClickRow(CurrentSession(), "• " + name);
    // The session owns the panel. The returned reference is good only until another row is clicked
    // and the session lets the panel go.
    admin::IPCam* panel = CurrentSession().MyIPCam.Held().get();
    EXPECT_TRUE(panel);
    return *panel;
  }

  // The camera's element as the alarm store in memory writes it.
  std::string Cam(const std::string& id) {
    // The text is copied inside the session, so the search below works on a stable snapshot.
    const std::string text = InSession([&] { return module.AlarmXML.ToString(); });
    const std::size_t start = text.find("<cam id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    // The length runs through the closing "/>": for <cam id="X"/> the mark is found at offset 11,
    // and adding 2 gives all 13 characters. This relies on id being the first attribute and on the
    // element having no children. An unknown id gives "".
    return text.substr(start, text.find("/>", start) + 2 - start);
  }
};

// The https picture address puts the scheme popup on row 1 and leaves the rest in the field, while
// the link keeps the whole address.
TEST_F(IPCamTest, AStoredCameraOpensWithItsValuesAndKindRowZero) {
  admin::IPCam& panel = OpenPanel("Porch");
  EXPECT_EQ(panel.camid.Text(), kCameraId);
  EXPECT_FALSE(panel.camid.Visible());
  EXPECT_EQ(panel.camnamefld.Text(), "Porch");
  EXPECT_EQ(panel.camipfld.Text(), "10.77.0.2");
  EXPECT_EQ(panel.camunfld.Text(), "admin");
  EXPECT_EQ(panel.campwfld.Text(), "pw1");
  EXPECT_EQ(panel.PopupMenu2.ListIndex(), 1);
  EXPECT_EQ(panel.camimgurlfld.Text(), "10.77.0.2/snap.jpg");
  EXPECT_EQ(panel.Link1.URL(), "https://10.77.0.2/snap.jpg");
  EXPECT_FALSE(panel.disarmedCheckBox.Value());
  EXPECT_TRUE(panel.homearmedCheckBox.Value());
  EXPECT_EQ(panel.PopupMenu1.RowCount(), 5);
  // The kind popup opens on its first row even though this camera already has addresses, and it
  // must not overwrite them.
  EXPECT_EQ(panel.PopupMenu1.ListIndex(), 0);
  EXPECT_TRUE(panel.DoneSetup);
  // Filling the fields at load must not raise the change flag, or an untouched panel would save.
  EXPECT_FALSE(panel.CamHasChanged);
  EXPECT_EQ(CurrentSession().SelectedMenuItemID, kCameraId);
}

// How a stored picture address splits into the scheme popup and the field, and what a save
// after a change writes back.
TEST_F(IPCamTest, ThePictureAddressSplitsIntoSchemeAndRestAndIsJoinedAgainOnSave) {
  // The stored value goes in, the next three members are what the panel shows for it, and saved is
  // what the button writes back.
  struct Case {
    const char* stored;
    int scheme;
    const char* field;
    const char* link;
    const char* saved;
  };
  const Case cases[] = {
      {"https://cam/x", 1, "cam/x", "https://cam/x", "https://cam/x"},
      {"HTTPS://cam/x", 1, "cam/x", "https://cam/x", "https://cam/x"},
      {"http://cam/x", 0, "cam/x", "http://cam/x", "http://cam/x"},
      // A scheme alone links nowhere (it would open a blank window); the save keeps it.
      {"", 0, "", "", "http://"},
      {"https://", 1, "", "", "https://"},
      // An address without a scheme keeps its first characters.
      {"10.77.0.2/jpg/image.jpg", 0, "10.77.0.2/jpg/image.jpg", "http://10.77.0.2/jpg/image.jpg",
       "http://10.77.0.2/jpg/image.jpg"},
  };
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The address is changed in the store before the panel opens, because the panel takes its
    // values from there on opening.
    InSession([&] {
      module.AlarmXML.SelectFirst("//cam[@id=$id]", {{"id", kCameraId}})
          .SetAttribute("imgURL", c.stored);
    });
    admin::IPCam& panel = OpenPanel("Porch");
    EXPECT_EQ(panel.PopupMenu2.ListIndex(), c.scheme);
    EXPECT_EQ(panel.camimgurlfld.Text(), c.field);
    EXPECT_EQ(panel.Link1.URL(), c.link);
    // The picture fields are left alone, and a save needs some change, so the name gets a new
    // number in each round.
    browser.Type(panel.camnamefld, "Porch " + std::to_string(++saves));
    browser.Click(panel.Button1);
    EXPECT_NE(Cam(kCameraId).find(std::string("imgURL=\"") + c.saved + "\""), std::string::npos)
        << Cam(kCameraId);
  }
}

// Missing DA, HA and A attributes open as ticked boxes, and a missing picture address selects row
// 0.
TEST_F(IPCamTest, ANewCameraSavedAfterAChangeGetsEveryAttributeInOrder) {
  admin::IPCam& panel = OpenPanel("New IP-Camera");
  EXPECT_EQ(panel.camnamefld.Text(), "New IP-Camera");
  EXPECT_EQ(panel.PopupMenu2.ListIndex(), 0);
  for (const ui::CheckBox* box :
       {&panel.disarmedCheckBox, &panel.homearmedCheckBox, &panel.armedCheckBox})
    EXPECT_TRUE(box->Value());

  // An emptied name is replaced on save, in the field as well as in the store.
  browser.Type(panel.camnamefld, "");
  const auto answer = browser.Click(panel.Button1);
  EXPECT_EQ(MessageBoxes(answer), Strings{"Saving Cam"});
  EXPECT_EQ(panel.camnamefld.Text(), "Untitled IP-camera");
  // Values that were never entered are written as empty attributes, and the ticked boxes become
  // "1".
  const std::string saved =
      R"(<cam id="C-20250101120001" name="Untitled IP-camera" ip="" un="" pw="" vidURL="" imgURL="http://" DA="1" HA="1" A="1"/>)";
  EXPECT_EQ(Cam("C-20250101120001"), saved);
  // The file must hold the same element as the store in memory.
  EXPECT_NE(AlarmFile().find(saved), std::string::npos);
}

TEST_F(IPCamTest, SaveWritesOnlyAfterAChangeAndThenAtEveryPress) {
  admin::IPCam& panel = OpenPanel("Porch");
  // With nothing changed, the button neither shows its message nor creates the file.
  EXPECT_TRUE(MessageBoxes(browser.Click(panel.Button1)).empty());
  EXPECT_EQ(AlarmFile(), "");

  // A character typed and deleted again is a change.
  browser.Type(panel.camipfld, "10.77.0.23");
  browser.Type(panel.camipfld, "10.77.0.2");
  EXPECT_TRUE(panel.CamHasChanged);
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)), Strings{"Saving Cam"});
  // The save updates the existing element, so the attribute without a field survives it.
  EXPECT_NE(AlarmFile().find(R"(DA="0" HA="1" A="1" extra="kept")"), std::string::npos);
  // With the file gone, only a fresh write can bring it back. The second press has no new edit
  // behind it, so the change flag must outlast the first save.
  std::filesystem::remove(module.AlarmXMLFile);
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)), Strings{"Saving Cam"});
  EXPECT_NE(AlarmFile(), "");
}

// Both a text field and a check box are edited, and neither may reach the store before the button
// is pressed.
TEST_F(IPCamTest, LeavingThePanelDropsItsEdits) {
  admin::IPCam& panel = OpenPanel("Porch");
  const std::string before = Cam(kCameraId);
  browser.Type(panel.camnamefld, "Changed");
  browser.Check(panel.armedCheckBox, false);
  // Clicking another row makes the session release the panel, so it must not be used after this
  // line.
  ClickRow(CurrentSession(), "• Recordings");
  EXPECT_FALSE(CurrentSession().MyIPCam.Held());
  EXPECT_EQ(Cam(kCameraId), before);
  EXPECT_EQ(AlarmFile(), "");
}

// The addresses each kind fills in from what the address, user and password fields hold.
TEST_F(IPCamTest, EachKindFillsTheStreamAndPictureAddresses) {
  // The row is the kind chosen. The stream and picture are what the fields must then hold, the
  // picture without its scheme.
  struct Case {
    int row;
    const char* user;
    const char* password;
    const char* stream;
    const char* picture;
  };
  // The user name decides whether credentials go into the stream address: "u" with no password
  // gives "u:@", while a password without a user is left out. The picture address carries no
  // credentials in any of these cases.
  const Case cases[] = {
      {0, "u", "p", "", ""},
      {1, "u", "p", "rtsp://u:p@cam:81/axis-media/media.amp?videocodec=h264",
       "cam:81/jpg/image.jpg"},
      {1, "", "p", "rtsp://cam:81/axis-media/media.amp?videocodec=h264", "cam:81/jpg/image.jpg"},
      {2, "u", "p", "rtsp://u:p@cam:81:554/video.pro1", "cam:81/jpg/image.jpg"},
      {2, "", "", "rtsp://cam:81:554/video.pro1", "cam:81/jpg/image.jpg"},
      {3, "u", "", "rtsp://u:@cam:81/live.sdp", "cam:81/Streaming/channels/1/picture"},
      {3, "", "p", "rtsp://cam:81/live.sdp", "cam:81/Streaming/channels/1/picture"},
      {3, "a:b@c", "x/y@z", "rtsp://a:b@c:x/y@z@cam:81/live.sdp",
       "cam:81/Streaming/channels/1/picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << " " << c.user << " " << c.password);
    admin::IPCam& panel = OpenPanel("New IP-Camera");
    browser.Type(panel.camipfld, "cam:81");
    browser.Type(panel.camunfld, c.user);
    browser.Type(panel.campwfld, c.password);
    // Leftover text in the stream field shows that a kind replaces what was there.
    browser.Type(panel.camvideourlfld, "old stream");
    // Selecting the row that is already chosen does nothing, so row 0 has to be reached by way of
    // row 1.
    browser.Select(panel.PopupMenu1, c.row == 0 ? 1 : 0);  // so that choosing c.row is a change
    browser.Select(panel.PopupMenu1, c.row);
    EXPECT_EQ(panel.camvideourlfld.Text(), c.stream);
    EXPECT_EQ(panel.camimgurlfld.Text(), c.picture);
    EXPECT_EQ(panel.Link2.URL(), c.stream);
    EXPECT_EQ(panel.Link1.URL(), *c.picture ? std::string("http://") + c.picture : "");
    EXPECT_EQ(panel.PopupMenu2.ListIndex(), 0);
    EXPECT_EQ(panel.camnamefld.Text(), "New IP-Camera");
  }
}

// The flag records that something was chosen and does not compare values: rows 1 and 0 in turn
// leave the address fields empty as at the start, yet the button saves.
TEST_F(IPCamTest, ChoosingAKindIsAChangeEvenWhenTheFieldsStayAsTheyWere) {
  admin::IPCam& panel = OpenPanel("New IP-Camera");
  browser.Select(panel.PopupMenu1, 0);  // already row 0: no change
  EXPECT_FALSE(panel.CamHasChanged);
  browser.Select(panel.PopupMenu1, 1);
  browser.Select(panel.PopupMenu1, 0);
  EXPECT_TRUE(panel.CamHasChanged);
  EXPECT_EQ(panel.camvideourlfld.Text(), "");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)), Strings{"Saving Cam"});
}

// The daemon loop carries the registration; the camera asks for digest authentication.
class CameraRegistrationTest : public IPCamTest {
 protected:
  // The module gets its loop before the loop starts, so the panel can hand the request to it.
  CameraRegistrationTest() {
    module.Loop = &loop;
    loop.Start();
  }
  // The loop stops before the module's pointer is cleared, so no running task can meet a null
  // loop. Both happen before the loop and camera members are destroyed.
  ~CameraRegistrationTest() override {
    loop.Stop();
    module.Loop = nullptr;
  }

  // Requests arrive on other threads, so this polls up to 500 times at 10 ms, about five seconds.
  // It may return more than count, and it returns an empty list on timeout, which the caller's
  // size check reports.
  std::vector<testsupport::SimulatedCamera::Request> PutsReceived(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      std::vector<testsupport::SimulatedCamera::Request> puts;
      for (const auto& r : camera.Requests())
        if (r.method == "PUT") puts.push_back(r);
      if (puts.size() >= count) return puts;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  platform::EventLoop loop{2};
  // The lambda is called on the spot to build the configuration. The test must type the same
  // address, port, user and password, or the request will not be accepted.
  testsupport::SimulatedCamera camera{[] {
    testsupport::SimulatedCamera::Config config;
    config.ip = testsupport::LanIps()[0];
    config.port = 8081;
    config.auth = testsupport::SimulatedCamera::Auth::kDigest;
    config.user = "admin";
    config.password = "cam-pw";
    return config;
  }()};
};

// Digest authentication takes two requests: the first is refused with a challenge and the second
// repeats it with the computed answer.
TEST_F(CameraRegistrationTest, TheLastRowAsksTheCameraToCallTheTriggerPathWithItsCredentials) {
  admin::IPCam& panel = OpenPanel("New IP-Camera");
  const std::string address = testsupport::LanIps()[0] + ":8081";
  browser.Type(panel.camipfld, address);
  browser.Type(panel.camunfld, "admin");
  browser.Type(panel.campwfld, "cam-pw");
  browser.Select(panel.PopupMenu2, 0);
  // Row 4 is the last of five and fills in the same addresses as row 3 before it registers.
  browser.Select(panel.PopupMenu1, 4);
  // The fields are filled before the request goes out.
  EXPECT_EQ(panel.camvideourlfld.Text(), "rtsp://admin:cam-pw@" + address + "/live.sdp");
  EXPECT_EQ(panel.camimgurlfld.Text(), address + "/Streaming/channels/1/picture");

  const auto puts = PutsReceived(2);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].authorization, "");  // credentials only in answer to the challenge
  EXPECT_EQ(puts[1].authorization.rfind("Digest username=\"admin\"", 0), 0u)
      << puts[1].authorization;
  // The repeated request must match the first in path and content type, and differ only by its
  // credentials.
  for (const auto& put : puts) {
    EXPECT_EQ(put.path, "/ISAPI/Event/notification/httpHosts/1");
    EXPECT_EQ(put.content_type, "application/xml; charset='UTF-8'");
  }
  // The camera is told to call this machine back, so the body carries its own address and the port
  // set in the fixture, not those of the camera.
  EXPECT_EQ(puts[1].body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<HttpHostNotification version=\"2.0\" "
            "xmlns=\"http://www.hikvision.com/ver20/XMLSchema\">\n"
            "<id>1</id>\n<url>/TRIGGER</url>\n<protocolType>HTTP</protocolType>\n"
            "<parameterFormatType>XML</parameterFormatType>\n"
            "<addressingFormatType>ipaddress</addressingFormatType>\n"
            "<ipAddress>" +
                testsupport::SelfIp() +
                "</ipAddress>\n<portNo>18080</portNo>\n<userName></userName>\n"
                "<httpAuthenticationMethod>none</httpAuthenticationMethod>\n"
                "</HttpHostNotification>");
}

// A failed registration shows no message box, and the choice still fills the fields and counts as
// a change.
TEST_F(CameraRegistrationTest, AnUnreachableCameraLeavesNoTrace) {
  admin::IPCam& panel = OpenPanel("New IP-Camera");
  // The camera goes offline before the kind is chosen, so the request has nothing to connect to.
  camera.GoOffline();
  browser.Type(panel.camipfld, testsupport::LanIps()[0] + ":8081");
  const auto answer = browser.Select(panel.PopupMenu1, 4);
  EXPECT_TRUE(MessageBoxes(answer).empty());
  EXPECT_EQ(panel.camimgurlfld.Text(),
            testsupport::LanIps()[0] + ":8081/Streaming/channels/1/picture");
  EXPECT_TRUE(panel.CamHasChanged);
}

}  // namespace
}  // namespace admintest
