/*
 * Edits one camera's record through a panel of controls. The constructor connects the handlers and
 * then runs the open pass, in which Event_Open copies the record picked in the menu into the
 * controls and raises DoneSetup; until then changes are not counted as edits. The two address
 * fields drive the links beside them, and PopupMenu1 overwrites both with a preset, for its last
 * row also sending a request to the camera. Button1_Action copies the controls back into the
 * store, finding the record by the id kept in camid.
 */
#include "admin/cameras/ip_cam.h"

#include <string_view>

#include "alarm/get_pic_sock.h"
#include "core/alarm_store.h"
#include "core/lumivanta_module.h"
#include "platform/event_loop.h"
#include "platform/ignoring_case.h"
#include "platform/net_interfaces.h"

namespace admin {

namespace {

// The rows of the kind popup, in order.
enum KindRow { kCustom, kAxis, kZavio, kHikvision, kHikvisionRegistration };

// Must keep the order of KindRow, because the popup's list index is compared with those values.
constexpr const char* kKindCaptions[] = {
    "Custom IP Camera / device", "Axis IP Camera (Generic)", "Zavio IP Camera (Generic)",
    "Hikvision / HiWatch (Generic)", "Hikvision Surveillance Center Registration Request"};

// Both parts are appended directly to the address field's text, so a part may begin with a port:
// for the address cam1 the Zavio stream becomes cam1:554/video.pro1.
struct KindPaths {
  const char* stream;   // after the address
  const char* picture;  // after the address
};
// Rows 1 to 4; the registration row fills the addresses as the Hikvision row does.
constexpr KindPaths kKindPaths[] = {
    {"/axis-media/media.amp?videocodec=h264", "/jpg/image.jpg"},
    {":554/video.pro1", "/jpg/image.jpg"},
    {"/live.sdp", "/Streaming/channels/1/picture"},
    {"/live.sdp", "/Streaming/channels/1/picture"},
};

// The index is the row in PopupMenu2: 0 for plain HTTP, 1 for HTTPS. Load picks the row by this
// index, and the popup's text is later put in front of the picture address.
constexpr const char* kSchemes[] = {"http://", "https://"};

// The camera calls the daemon's trigger path on its events, over plain HTTP and without
// authentication: the daemon knows its cameras by their addresses.
constexpr std::string_view kRegistrationTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<HttpHostNotification version=\"2.0\" xmlns=\"http://www.hikvision.com/ver20/XMLSchema\">\n"
    "<id>1</id>\n"
    "<url>/TRIGGER</url>\n"
    "<protocolType>HTTP</protocolType>\n"
    "<parameterFormatType>XML</parameterFormatType>\n"
    "<addressingFormatType>ipaddress</addressingFormatType>\n"
    "<ipAddress>myIP</ipAddress>\n"
    "<portNo>myPort</portNo>\n"
    "<userName></userName>\n"
    "<httpAuthenticationMethod>none</httpAuthenticationMethod>\n"
    "</HttpHostNotification>";

// Leaves the text as it is when the searched part does not occur, and later occurrences are not
// touched.
void ReplaceFirst(std::string& text, std::string_view what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Works on a copy of the template, in which each of the two placeholders occurs once. With port
// 8080 the portNo element holds 8080.
std::string RegistrationDocument(const std::string& ip, int port) {
  std::string document(kRegistrationTemplate);
  ReplaceFirst(document, "myIP", ip);
  ReplaceFirst(document, "myPort", std::to_string(port));
  return document;
}

// Load reads everything except "0" as ticked, so an unticked box has to be written as an explicit
// "0" and not left out.
const char* Flag(const ui::CheckBox& box) {
  return box.Value() ? "1" : "0";
}

}  // namespace

IPCam::IPCam() {
  using enum ui::Lock;
  using styles::BtnsFlds, styles::MenuTxt;
  const ui::Lock left = Left | Top, stretch = Left | Top | Right, right = Top | Right;
  SetDesignSize(562, 368);
  SetStyle(styles::Bkgnd::New());

  Lay(Label1, {20, 20, 174, 22}, left, MenuTxt::New(), "Camera Name");
  Lay(Label2, {20, 54, 174, 22}, left, MenuTxt::New(), "IP Number");
  Lay(Label3, {20, 88, 174, 22}, left, MenuTxt::New(), "Username");
  Lay(Label4, {20, 122, 174, 22}, left, MenuTxt::New(), "Password");
  Lay(Label5, {20, 156, 174, 22}, left, MenuTxt::New(), "Camera type / action");
  Lay(Label6, {20, 190, 174, 22}, left, MenuTxt::New(), "Video URL");
  Lay(Label7, {20, 224, 174, 22}, left, MenuTxt::New(), "Picture URL");
  Lay(camid, {0, 346, 174, 22}, left, MenuTxt::New(), "Camera Name");
  Lay(camnamefld, {206, 20, 336, 22}, stretch, BtnsFlds::New());
  Lay(camipfld, {206, 54, 336, 22}, stretch, BtnsFlds::New());
  Lay(camunfld, {206, 88, 336, 22}, stretch, BtnsFlds::New());
  Lay(campwfld, {206, 122, 336, 22}, stretch, BtnsFlds::New());
  Lay(camvideourlfld, {206, 190, 297, 22}, stretch, BtnsFlds::New());
  Lay(camimgurlfld, {318, 224, 185, 22}, stretch, BtnsFlds::New());
  Lay(PopupMenu2, {206, 224, 100, 22}, left, BtnsFlds::New());
  Lay(PopupMenu1, {206, 156, 336, 22}, stretch, BtnsFlds::New());
  Lay(disarmedCheckBox, {206, 258, 202, 22}, stretch, MenuTxt::New(), "Activated when Disarmed");
  Lay(homearmedCheckBox, {206, 292, 228, 22}, stretch, MenuTxt::New(), "Activated when Home Armed");
  Lay(armedCheckBox, {206, 326, 191, 22}, stretch, MenuTxt::New(), "Activatedn when Armed");
  Lay(Button1, {409, 326, 133, 22}, right, BtnsFlds::New(), "Save Cam");
  Lay(Link1, {515, 224, 47, 22}, right, "Link");
  Lay(Link2, {515, 190, 47, 22}, right, "Link");
  // This hidden label remembers which id was loaded. Button1_Action looks the record up by it, so
  // a save does not depend on what the menu has selected by then.
  camid.SetVisible(false);
  // The camera's password is a secret: masked like every password of the interface.
  campwfld.SetFieldType(ui::TextField::Type::Password);
  camvideourlfld.SetHelpTag("Leave blank to not record video!");
  for (const char* scheme : kSchemes) PopupMenu2.AddRow(scheme);
  // Set before the handlers are connected; Load replaces it with the scheme of the stored address.
  PopupMenu2.SetListIndex(1);
  Link1.SetNewWindow(true);
  Link2.SetNewWindow(true);

  for (ui::TextField* field : {&camnamefld, &camipfld, &camunfld, &campwfld})
    field->TextChanged.Connect(this, &IPCam::MarkChanged);
  camvideourlfld.TextChanged.Connect(this, &IPCam::camvideourlfld_TextChanged);
  PopupMenu2.SelectionChanged.Connect(this, &IPCam::PopupMenu2_SelectionChanged);
  camimgurlfld.TextChanged.Connect(this, &IPCam::camimgurlfld_TextChanged);
  for (ui::CheckBox* box : {&disarmedCheckBox, &homearmedCheckBox, &armedCheckBox})
    box->ValueChanged.Connect(this, &IPCam::MarkChanged);
  PopupMenu1.SelectionChanged.Connect(this, &IPCam::PopupMenu1_SelectionChanged);
  Button1.Action.Connect(this, &IPCam::Button1_Action);
  Open.Connect(this, &IPCam::Event_Open);
  // Comes last because the load needs the finished controls and the connected handlers: the
  // address handlers are what give the two links their targets.
  RunOpenPass();
}

// Without a record of the selected id the fields stay empty and PopupMenu1 gets no rows, but
// DoneSetup is still raised.
void IPCam::Event_Open() {
  const std::string id = Session().SelectedMenuItemID;
  // The id is passed as a variable of the query and not pasted into it, so quotes in an id cannot
  // change the expression.
  const std::vector<xml::Node> cams =
      LumivantaModule::Module().AlarmXML.Select("//cam[@id=$id]", {{"id", id}});
  // If several records share the id, each load overwrites the one before and the last is shown; a
  // save then writes the shown values into all of them.
  for (const xml::Node& cam : cams) Load(cam);
  if (!cams.empty()) {
    for (const char* caption : kKindCaptions) PopupMenu1.AddRow(caption);
    // Has to happen before DoneSetup is raised: the popup's handler clears both address fields for
    // the custom row, which would wipe the addresses just loaded.
    PopupMenu1.SetListIndex(kCustom);
  }
  DoneSetup = true;
}

void IPCam::Load(const xml::Node& cam) {
  camid.SetText(cam.Attribute("id"));
  camnamefld.SetText(cam.Attribute("name"));
  camipfld.SetText(cam.Attribute("ip"));
  camunfld.SetText(cam.Attribute("un"));
  campwfld.SetText(cam.Attribute("pw"));
  camvideourlfld.SetText(cam.Attribute("vidURL"));
  // Only a scheme this panel writes is split off: any other address is shown whole, so that
  // saving it again does not cut its first characters away.
  const std::string picture = cam.Attribute("imgURL");
  // Row 0 also serves a picture address that is empty or has neither scheme.
  int scheme = 0;
  std::string rest = picture;
  for (int row : {1, 0}) {
    if (platform::StartsWithIgnoringCase(picture, kSchemes[row])) {
      scheme = row;
      // A stored address with the HTTPS scheme followed by cam1/image.jpg selects row 1, loses its
      // first 8 characters and leaves cam1/image.jpg in the field.
      rest = picture.substr(std::string_view(kSchemes[row]).size());
      break;
    }
  }
  PopupMenu2.SetListIndex(scheme);
  camimgurlfld.SetText(rest);
  // A record without the attribute counts as active in that state; only "0" unticks the box.
  disarmedCheckBox.SetValue(cam.Attribute("DA") != "0");
  homearmedCheckBox.SetValue(cam.Attribute("HA") != "0");
  armedCheckBox.SetValue(cam.Attribute("A") != "0");
}

void IPCam::MarkChanged() {
  if (DoneSetup) CamHasChanged = true;
}

void IPCam::camvideourlfld_TextChanged() {
  MarkChanged();
  Link2.SetURL(camvideourlfld.Text());
}

void IPCam::PopupMenu2_SelectionChanged() {
  MarkChanged();
  LinkPicture();
}

void IPCam::camimgurlfld_TextChanged() {
  MarkChanged();
  LinkPicture();
}

// A scheme alone is no address: it would open a blank window.
void IPCam::LinkPicture() {
  Link1.SetURL(camimgurlfld.Text().empty() ? "" : PopupMenu2.Text() + camimgurlfld.Text());
}

// Builds the addresses from what the IP, user and password fields hold at this moment. Editing
// those fields afterwards does not update them; the preset has to be chosen again.
void IPCam::PopupMenu1_SelectionChanged() {
  if (!DoneSetup) return;
  CamHasChanged = true;
  const int row = PopupMenu1.ListIndex();
  if (row == kCustom) {
    camvideourlfld.SetText("");
    camimgurlfld.SetText("");
    return;
  }
  // Keeps the index below inside kKindPaths, also when no row is selected: row 1 reads element 0
  // and row 4 reads element 3.
  if (row < kAxis || row > kHikvisionRegistration) return;
  const KindPaths& paths = kKindPaths[row - kAxis];
  const std::string& address = camipfld.Text();
  const std::string& user = camunfld.Text();
  // Only the user name decides whether the credentials go into the stream address.
  const std::string credentials = user.empty() ? "" : user + ":" + campwfld.Text() + "@";
  camvideourlfld.SetText("rtsp://" + credentials + address + paths.stream);
  // Carries no scheme, unlike the stream address, because PopupMenu2 supplies it both for the link
  // and on saving.
  camimgurlfld.SetText(address + paths.picture);
  if (row == kHikvisionRegistration) SendRegistration();
}

// One attempt, answered by nobody: the camera's answer is dropped, and an unreachable camera or
// refused credentials leave no trace.
void IPCam::SendRegistration() {
  LumivantaModule::State& module = LumivantaModule::Module();
  // The request runs on the module's event loop; without one nothing is sent.
  if (!module.Loop) return;
  auto request = LumivantaModule::GetPicSock1::Create(*module.Loop, module.GetPicSock1Counter);
  // Taken from the fields and not from the store, so credentials that have been typed but not yet
  // saved are used.
  request->un = camunfld.Text();
  request->pw = campwfld.Text();
  // Cameras' certificates are self-signed by nature.
  request->verify_certificates = false;
  // Names this machine's own address and the admin services' port as the place the camera shall
  // call.
  request->body = RegistrationDocument(platform::LocalAddress(), Session().Services().Port);
  request->content_type = "application/xml; charset='UTF-8'";
  // The 1 at the end of the path is the same id that the document carries.
  request->Send("PUT",
                PopupMenu2.Text() + camipfld.Text() + "/ISAPI/Event/notification/httpHosts/1");
}

// Writes the fields into every record with the loaded id and then saves the store once. Without a
// change since loading it does nothing and shows no message.
void IPCam::Button1_Action() {
  if (!CamHasChanged) return;
  ui::MsgBox("Saving Cam");
  LumivantaModule::State& module = LumivantaModule::Module();
  for (const xml::Node& cam : module.AlarmXML.Select("//cam[@id=$id]", {{"id", camid.Text()}})) {
    // The substitute name goes into the field as well, so the panel shows what is stored.
    if (camnamefld.Text().empty()) camnamefld.SetText("Untitled IP-camera");
    cam.SetAttribute("name", camnamefld.Text());
    cam.SetAttribute("ip", camipfld.Text());
    cam.SetAttribute("un", camunfld.Text());
    cam.SetAttribute("pw", campwfld.Text());
    cam.SetAttribute("vidURL", camvideourlfld.Text());
    // Joins what Load split: the scheme from the popup and the rest from the field.
    cam.SetAttribute("imgURL", PopupMenu2.Text() + camimgurlfld.Text());
    cam.SetAttribute("DA", Flag(disarmedCheckBox));
    cam.SetAttribute("HA", Flag(homearmedCheckBox));
    cam.SetAttribute("A", Flag(armedCheckBox));
  }
  LumivantaModule::SaveAlarmXML(module);
}

}  // namespace admin
