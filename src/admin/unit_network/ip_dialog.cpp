/*
 * Reads and changes the network settings of one light unit by exchanging short text datagrams with
 * it. One timer, ticking each second, drives the whole exchange, and the counter `timeout` tells
 * it what to do: low values wait for the unit's answers, values from 1000 on save with DHCP and
 * values from 2000 on save a static address. Answers are looked up in the module's MyIPDialogData
 * table under keys made from the unit's address. Showing the dialog logs in and reads the settings
 * back, and a finished save logs in again the same way. UnitNode must hold the unit before the
 * dialog is shown.
 */
#include "admin/unit_network/ip_dialog.h"

#include <initializer_list>
#include <map>
#include <stdexcept>

#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/styles/named_styles.h"
#include "core/lumivanta_module.h"
#include "platform/net_interfaces.h"
#include "units/ip_config_exchange.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace admin {

namespace {

constexpr const char* kNoConnection =
    "Could not establish a connection to the selected unit!\n\nPlease try again or asign a valid "
    "IP-address by clicking the \"Force IP\" button.";
constexpr const char* kNoAddress = "Please type in a valid IP address";
constexpr const char* kNoStaticSettings =
    "Please type in a valid IP number, gateway and subnet mask (four numbers separated by dots, "
    "such as 192.168.1.20).";

// The socket of the exchange, bound to any free port at its first use.
units::IPDialogSock1* ExchangeSocket() {
  // The module may have no such socket. Null is then returned, and SendToUnit reports it as a
  // failed send.
  units::IPDialogSock1* socket = LumivantaModule::Module().MyIPDialogSock1.get();
  if (socket != nullptr && !socket->IsBound()) socket->Bind(0);
  return socket;
}

// A missing answer gives "". ReadBack compares the two switches with "0", so a switch whose answer
// is missing shows as ticked.
std::string ValueOf(const std::map<std::string, std::string>& table, const std::string& key) {
  const auto found = table.find(key);
  return found == table.end() ? "" : found->second;
}

}  // namespace

IPDialog::IPDialog() {
  using enum ui::Lock;
  using ui::Z;
  constexpr ui::Cursor kArrow = ui::Cursor::Arrow;
  SetDesignSize(364, 276);
  SetStyle(styles::Bkgnd::New());
  Lay(Rectangle1, {0, 0, 364, 276}, Left | Top | Right | Bottom, styles::Bkgnd::New(), Z{1});
  Lay(Label1, {20, 20, 324, 22}, Left | Top | Right, styles::Title::New(), "IP config for", Z{2},
      kArrow);
  Lay(Label5, {11, 56, 102, 22}, Left | Top, styles::LablesRight::New(), "DHCP", Z{13}, kArrow);
  Lay(Checkbox1, {132, 54, 212, 22}, Left | Top, styles::Lables::New(), "Use DHCP (default)", Z{3},
      kArrow);
  Lay(Label6, {11, 88, 102, 22}, Left | Top, styles::LablesRight::New(), "UDP Broadcast", Z{18},
      kArrow);
  Lay(Checkbox2, {132, 88, 212, 22}, Left | Top, styles::Lables::New(),
      "Accept UDP broadcast commands", Z{17}, kArrow);
  Lay(Label2, {20, 122, 93, 22}, Left | Top, styles::LablesRight::New(), "IP number", Z{7}, kArrow);
  Lay(TextField1, {132, 122, 212, 22}, Left | Top | Right, Z{10});
  Lay(Label3, {20, 156, 93, 22}, Left | Top, styles::LablesRight::New(), "Gateway", Z{8}, kArrow);
  Lay(TextField2, {132, 156, 212, 22}, Left | Top | Right, Z{11});
  Lay(Label4, {11, 190, 102, 22}, Left | Top, styles::LablesRight::New(), "Subnet mask", Z{9},
      kArrow);
  Lay(TextField3, {132, 190, 212, 22}, Left | Top | Right, Z{12});
  Lay(ProgressWheel1, {20, 224, 32, 32}, Left | Bottom, Z{15});
  Lay(Button1, {20, 234, 100, 22}, Left | Bottom, "Force IP", Z{4});
  // Shares its place with the buttons, and the wheel overlaps "Force IP". SaveStep therefore hides
  // the buttons before it shows this text, and they come back only after the text is hidden.
  Lay(InfoTxt, {64, 234, 280, 22}, Left | Right | Bottom, styles::Title::New(), "IP config for",
      Z{16}, kArrow);
  Lay(Button2, {132, 234, 100, 22}, Left | Bottom, "Save", Z{5});
  Lay(Button3, {244, 234, 100, 22}, Left | Bottom, "Close", Z{6});
  Lay(Timer1, {0, 0, 0, 0}, None, Z{14});
  Rectangle1.SetBorderWidth(0);
  InfoTxt.SetTextAlign(ui::Label::Align::Right);
  // Set before the handlers are connected below, so it does not count as a change by the person.
  Checkbox1.SetValue(true);
  Checkbox1.SetEnabled(false);
  Checkbox2.SetEnabled(false);
  Button1.SetVisible(false);
  InfoTxt.SetVisible(false);
  Button2.SetVisible(false);
  Button3.SetCancel(true);  // Escape closes the sheet as Close does
  // One tick per second, so the steps of `timeout` can be read as seconds.
  Timer1.SetPeriod(std::chrono::milliseconds(1000));

  Open.Connect(this, &IPDialog::Event_Open);
  CloseEvent.Connect(this, &IPDialog::Event_Close);
  Checkbox1.ValueChanged.Connect(this, &IPDialog::Checkbox1_ValueChanged);
  Checkbox2.ValueChanged.Connect(this, &IPDialog::Checkbox2_ValueChanged);
  Button1.Action.Connect(this, &IPDialog::Button1_Action);
  Button2.Action.Connect(this, &IPDialog::Button2_Action);
  Button3.Action.Connect(this, &IPDialog::Button3_Action);
  Timer1.Action.Connect(this, &IPDialog::Timer1_Action);
  RunOpenPass();
}

// Finds the settings already embedded in the page's sheet, or makes and embeds them on the first
// call. Later calls get the same object, together with whatever state it was left in.
IPDialog& IPDialog::Of(LumivantaAdminPage& page) {
  ui::Dialog& sheet = page.IPDialog1;
  for (ui::Widget* child : sheet.Children())
    if (auto* dialog = dynamic_cast<IPDialog*>(child)) return *dialog;
  using enum ui::Lock;
  auto made = std::make_shared<IPDialog>();
  made->SetLocks(Left | Top | Right | Bottom);
  made->EmbedWithin(sheet, 0, 0, sheet.Width(), sheet.Height());
  return *made;  // the sheet holds it for the page's life
}

// Works only once the object is embedded in a dialog, as Of does. A bare instance ends in the
// exception.
ui::Dialog& IPDialog::Sheet() {
  auto* sheet = dynamic_cast<ui::Dialog*>(Parent());
  if (sheet == nullptr) throw std::logic_error("the network settings are not in a dialog");
  return *sheet;
}

// The shown handlers are called directly here, after the sheet is visible, so showing the sheet in
// another way would not start the login.
void IPDialog::Show() {
  Sheet().Show();
  // The dialog's shown event, then its labels' (the hidden InfoTxt's too).
  Event_Shown();
  Label1_Shown(Label1);
  InfoTxt_Shown(InfoTxt);
}

void IPDialog::Event_Open() {
  ProgressWheel1.SetEnabled(true);
  ProgressWheel1.SetVisible(true);
}

void IPDialog::Event_Shown() {
  UDPLogin();
}

void IPDialog::Event_Close() {
  UDPLogout();
}

void IPDialog::Label1_Shown(ui::Label& label) {
  label.SetText("IP config for " + UnitNode.Attribute("mac"));
}

void IPDialog::InfoTxt_Shown(ui::Label& label) {
  label.SetText("IP config for " + UnitNode.Attribute("mac"));
}

// Read anew at each use, because forcing an address or saving a static one changes the attribute.
// Table keys depend on it too, so the table has to be cleared before the address changes. ReadBack
// and ReadBackTimedOut both do so before they offer the buttons that lead there.
std::string IPDialog::UnitAddress() const {
  return UnitNode.Attribute("ip");
}

// False when there is no socket or the send fails. Only UDPLogin acts on the result; a lost save
// command or logout goes unnoticed.
bool IPDialog::SendToUnit(const std::string& text) {
  units::IPDialogSock1* socket = ExchangeSocket();
  return socket != nullptr && socket->Send(UnitAddress(), units::kLookupPort, text);
}

// --- the exchange ---

void IPDialog::UDPLogin() {
  ProgressWheel1.SetVisible(true);
  ProgressWheel1.SetEnabled(true);
  Button1.SetVisible(false);
  Button2.SetVisible(false);
  for (ui::TextField* field : {&TextField1, &TextField2, &TextField3}) {
    field->SetText("");
    field->SetEnabled(false);
  }
  // Disabled first, so that clearing them is not taken for the person's change.
  for (ui::CheckBox* box : {&Checkbox1, &Checkbox2}) {
    box->SetEnabled(false);
    box->SetValue(false);
  }
  const std::string address = UnitAddress();
  auto& table = LumivantaModule::Module().MyIPDialogData;
  // emplace leaves an existing login entry untouched.
  table.emplace(units::LoginKey(address), "0");
  // Answers left by an interrupted read-back would take the places of this one's.
  for (std::string_view query : units::kNetworkQueries)
    table.erase(units::AnswerKey(address, query));
  // A login that could not be sent is handled at once like a time-out, without waiting for ticks.
  if (!SendToUnit(units::LoginDatagram())) {
    ReadBackTimedOut();
    return;
  }
  // After a save the counter still stands at 1017 or 2020. Without this reset the next tick would
  // go on with the save instead of reading back.
  timeout = 0;
  Timer1.SetMode(ui::Timer::Mode::Multiple);
}

void IPDialog::UDPLogout() {
  SendToUnit("O");
  ClearMyIPDialogData();
}

// Erasing a missing key does nothing, so this can run repeatedly, for example when the dialog is
// closed after a completed read-back.
void IPDialog::ClearMyIPDialogData() {
  const std::string address = UnitAddress();
  auto& table = LumivantaModule::Module().MyIPDialogData;
  for (auto query = units::kNetworkQueries.rbegin(); query != units::kNetworkQueries.rend();
       ++query)
    table.erase(units::AnswerKey(address, *query));
  table.erase(units::LoginKey(address));
}

// Picks the job from the range of `timeout`. The command lists are built again at each tick from
// the controls, which gives the same commands throughout because SaveStep disables the inputs at
// its first step.
void IPDialog::Timer1_Action() {
  if (timeout >= 1000 && timeout <= 1998) {
    SaveStep(1000, {Checkbox2.Value() ? "SBU1|1000" : "SBU0|1000", "SDH1|1001"});
  } else if (timeout >= 2000) {
    // The number after each bar is the counter value at which that command goes out, so the first
    // is sent at 2000 and the fifth at 2004. Inserting or moving a command means renumbering those
    // after it.
    SaveStep(2000, {Checkbox2.Value() ? "SBU1|2000" : "SBU0|2000", "SDH0|2001",
                    "SIP" + TextField1.Text() + "|2002", "SGI" + TextField2.Text() + "|2003",
                    "SNM" + TextField3.Text() + "|2004"});
  } else {
    ReadBack();
  }
}

// Waits for the GNM answer and then fills the controls. Five ticks raise `timeout` from 0 to 5,
// and the sixth gives up, so a silent unit is reported after about six seconds.
void IPDialog::ReadBack() {
  const std::string address = UnitAddress();
  const auto& table = LumivantaModule::Module().MyIPDialogData;
  // GNM alone stands for the arrival of the answers. The others are not checked for and read as ""
  // when absent.
  if (table.count(units::AnswerKey(address, "GNM")) == 0) {
    if (timeout <= 4) {
      ++timeout;
    } else {
      ReadBackTimedOut();
    }
    return;
  }
  // Each box gets its value while still disabled, so its handler does not take it for a click.
  Checkbox2.SetValue(ValueOf(table, units::AnswerKey(address, "GBU")) != "0");
  Checkbox2.SetEnabled(true);
  const bool dhcp = ValueOf(table, units::AnswerKey(address, "GDH")) != "0";
  Checkbox1.SetValue(dhcp);
  for (ui::TextField* field : {&TextField1, &TextField2, &TextField3}) field->SetEnabled(!dhcp);
  // With DHCP on there is nothing to save yet, so the button waits for a change of a check box.
  // With static settings it shows at once, since the text fields have no handler here that would
  // reveal it.
  Button2.SetVisible(!dhcp);
  Button3.SetVisible(true);
  Checkbox1.SetEnabled(true);
  TextField1.SetText(address);
  TextField2.SetText(ValueOf(table, units::AnswerKey(address, "GGI")));
  TextField3.SetText(ValueOf(table, units::AnswerKey(address, "GNM")));
  ProgressWheel1.SetEnabled(false);
  ProgressWheel1.SetVisible(false);
  ClearMyIPDialogData();
  // The answers are gone from the table now, so a timer left running would find no GNM and end in
  // the time-out message.
  Timer1.SetMode(ui::Timer::Mode::Off);
}

// Leaves the person with "Force IP", the address field and "Close", since nothing else can be done
// with a unit that does not answer.
void IPDialog::ReadBackTimedOut() {
  ClearMyIPDialogData();
  ProgressWheel1.SetEnabled(false);
  ProgressWheel1.SetVisible(false);
  Checkbox1.SetEnabled(false);
  Checkbox2.SetEnabled(false);
  Button2.SetVisible(false);
  Button1.SetVisible(true);
  Button3.SetVisible(true);
  TextField1.SetEnabled(true);
  TextField1.SetText(UnitAddress());
  TextField1.SetFocus();
  // Stopped before the message appears, so that no further tick can report the same failure again.
  Timer1.SetMode(ui::Timer::Mode::Off);
  timeout = 0;
  ui::MsgBox(kNoConnection);
}

// Does one step of a save per tick: the commands in order, then "E", then a wait for the reboot.
// In a static save the commands go out at 2000 to 2004 and "E" at 2005. The counter reaches 2016
// ten ticks later, when units are detected again, and 2020 after four more, when the login starts.
// With DHCP the same points are 1002, 1013 and 1017.
void IPDialog::SaveStep(std::int64_t base, const std::vector<std::string>& commands) {
  // `timeout` must not be below `base`, or the unsigned step would wrap to a huge number. The
  // ranges in Timer1_Action ensure this.
  const auto step = static_cast<std::size_t>(timeout - base);
  const std::int64_t store_and_reboot = base + static_cast<std::int64_t>(commands.size());
  if (step == 0) {
    ProgressWheel1.SetEnabled(true);
    ProgressWheel1.SetVisible(true);
    for (ui::Widget* input : std::initializer_list<ui::Widget*>{&Checkbox1, &Checkbox2, &TextField1,
                                                                &TextField2, &TextField3})
      input->SetEnabled(false);
    for (ui::Button* button : {&Button1, &Button2, &Button3}) button->SetVisible(false);
    InfoTxt.SetText("Configuring unit...");
    InfoTxt.SetVisible(true);
  }
  if (step < commands.size()) {
    SendToUnit(commands[step]);
    ++timeout;
    return;
  }
  if (timeout == store_and_reboot) {
    // Must be sent before the attribute changes below, because SendToUnit takes its destination
    // from that attribute and the unit still listens at the old address.
    SendToUnit("E");
    // A static address takes effect with the reboot: the unit answers there from now on.
    if (base == 2000) UnitNode.SetAttribute("ip", TextField1.Text());
    InfoTxt.SetText("Rebooting unit...");
    ++timeout;
    return;
  }
  ++timeout;
  if (timeout == store_and_reboot + 11) LumivantaModule::DetectLumivantaUnits();
  if (timeout == store_and_reboot + 15) {
    ProgressWheel1.SetEnabled(false);
    ProgressWheel1.SetVisible(false);
    InfoTxt.SetVisible(false);
    // Sets `timeout` back to 0, which ends the save. The buttons hidden at the first step return
    // when the read-back succeeds or times out.
    UDPLogin();
  }
}

// --- the controls ---

void IPDialog::Checkbox1_ValueChanged() {
  // A disabled box is being set by the program, as in UDPLogin and ReadBack, and must not bring up
  // the "Save" button.
  if (!Checkbox1.Enabled()) return;
  for (ui::TextField* field : {&TextField1, &TextField2, &TextField3})
    field->SetEnabled(!Checkbox1.Value());
  Button2.SetVisible(true);
  Button3.SetVisible(true);
}

void IPDialog::Checkbox2_ValueChanged() {
  if (!Checkbox2.Enabled()) return;
  Button2.SetVisible(true);
  Button3.SetVisible(true);
}

// For a unit that did not answer: stores the typed address, broadcasts it with the unit's mac and
// closes the sheet. The outcome is not awaited here; the next opening logs in at the new address.
void IPDialog::Button1_Action() {
  const std::string address = TextField1.Text();
  // The address becomes the unit's destination: a numeric IPv4 address or nothing.
  if (!platform::IsIPv4Address(address)) {
    ui::MsgBox(kNoAddress);
    return;
  }
  UnitNode.SetAttribute("ip", address);
  units::UDPSock1* unit_socket = LumivantaModule::Module().MyUDPSock1.get();
  if (unit_socket == nullptr) throw std::logic_error("no unit socket");
  // Sent as a broadcast, because the unit may not be reachable at the address on record. The mac
  // in the datagram says which unit is meant.
  unit_socket->Send(platform::LocalBroadcastAddress(), units::kLookupPort,
                    units::ForceAddressDatagram(UnitNode.Attribute("mac"), address));
  ui::MsgBox("An attempt to force the IP address " + address +
             " was made.\n\nPlease re-open these settings again in a few seconds.");
  LumivantaModule::DetectLumivantaUnits();
  Timer1.SetMode(ui::Timer::Mode::Off);
  Sheet().Hide();
}

void IPDialog::Button2_Action() {
  // Called for its side effect of binding the socket, and the returned pointer is not needed.
  ExchangeSocket();
  // A static save makes the unit reboot into these settings: nothing else may reach it.
  if (!Checkbox1.Value()) {
    for (const ui::TextField* field : {&TextField1, &TextField2, &TextField3}) {
      if (!platform::IsIPv4Address(field->Text())) {
        ui::MsgBox(kNoStaticSettings);
        return;
      }
    }
  }
  // The starting value selects the command list in Timer1_Action. The first command leaves at the
  // next tick, not during the click. With DHCP the three text fields are neither checked nor sent.
  timeout = Checkbox1.Value() ? 1000 : 2000;
  Timer1.SetMode(ui::Timer::Mode::Multiple);
}

void IPDialog::Button3_Action() {
  // Nothing may go on ticking, nor stay logged in, behind a dismissed sheet.
  Timer1.SetMode(ui::Timer::Mode::Off);
  // Uses the unit's current address for both the "O" datagram and the table keys, and needs no
  // answer, so closing also works when the unit is silent.
  UDPLogout();
  Sheet().Hide();
}

}  // namespace admin
