/*
 * Drives a light unit's status view as a chain of waits that run on timers and callbacks. A
 * refresh goes from StartRefresh to Ask, directly or through TurnCame when other askers were
 * first, then to Answered and ShowStatus, which fills the text and both popups. The step in
 * progress keeps its held event, timer and exchange together in wait_, and a new step calls
 * EndWait before it sets up its own. A popup choice is sent to the unit and leads back into a
 * refresh through AfterConfiguring. The session's MouseIsDown, at 22 while code refills the
 * popups, keeps those changes from being sent as choices.
 */
#include "admin/light_units/light_unit_status.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "admin/light_units/light_unit.h"
#include "admin/page/admin_session.h"
#include "admin/page/held_wait.h"
#include "admin/page/pictures.h"
#include "admin/styles/named_styles.h"
#include "admin/unit_network/ip_dialog.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/whole_number.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"

namespace admin {
namespace {

using namespace std::chrono_literals;

constexpr char kRequesting[] = "Requesting status from unit\u2026";
constexpr char kFailed[] =
    "Status request failed!\nNo responce from unit.\nClick refresh to try again.";

// Gives the answers to the panel's own first requests time to come in before the view asks.
constexpr auto kOpeningWait = 1200ms;
constexpr auto kSettleAfterConfiguring = 1000ms;
constexpr auto kAnswerLimit = 2000ms;
// The longest an event's answer is held: a delay, the turns of the askers before the view (a
// status page asks its units one after another) and the unit's answer. Past it the answer goes
// out as it stands and the wait is dropped.
constexpr auto kHoldLimit = std::chrono::milliseconds(60s);

std::int64_t WholeOf(const std::string& text) {
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text));
}

// Keeps empty fields, so n separators give n + 1 fields and an empty text gives one empty field.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    fields.push_back(text.substr(from, at - from));
  }
  fields.push_back(text.substr(from));
  return fields;
}

}  // namespace

LightUnitStatus::PopupGuard::PopupGuard() {
  Session().MouseIsDown = 22;
}

// Sets 0 rather than the earlier value, so guards must not nest: the end of an inner one would
// also end the outer one.
LightUnitStatus::PopupGuard::~PopupGuard() {
  Session().MouseIsDown = 0;
}

// For example "1.171" becomes "1.171 (01:AB)": 171 is 0xAB, and a single-digit byte keeps its
// leading zero.
std::string MacWithHexPairs(const std::string& mac) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string pairs;
  for (const std::string& field : Split(mac, '.')) {
    // The last two hex digits of the number are those of its lowest byte, negatives included.
    const auto byte = static_cast<unsigned>(WholeOf(field) & 0xFF);
    if (!pairs.empty()) pairs += ':';
    pairs += kDigits[byte >> 4];
    pairs += kDigits[byte & 0xF];
  }
  return mac + " (" + pairs + ")";
}

std::string AnswerSeconds(double seconds) {
  return core::FormatPattern(seconds, "#.###");
}

LightUnitStatus::LightUnitStatus() {
  using enum ui::Lock;
  using styles::Lables, ui::Z;
  SetDesignSize(660, 486);

  Lay(Rectangle1, {0, 0, 660, 486}, Left | Top | Right | Bottom, styles::BkgndBright::New(), Z{1});
  Lay(Label1, {20, 20, 133, 22}, Left | Top, Lables::New(), "ID (MAC address)", Z{2});
  Lay(Label6, {20, 54, 133, 22}, Left | Top, Lables::New(), "IP number", Z{3});
  Lay(Label7, {20, 88, 133, 22}, Left | Top, Lables::New(), "PWM frequency", Z{4});
  Lay(Label8, {20, 122, 133, 22}, Left | Top, Lables::New(), "Heat threshold", Z{5});
  Lay(Label9, {20, 156, 133, 22}, Left | Top, Lables::New(), "Status", Z{6});
  Lay(macadr, {150, 20, 209, 22}, Left | Top, Lables::New(), "Unknown...", Z{7});
  Lay(ipnum, {150, 54, 181, 22}, Left | Top, Lables::New(), "Unknown...", Z{8});
  Lay(pwmpopup, {150, 88, 209, 22}, Left | Top, Z{9});
  Lay(heatpopup, {150, 122, 209, 22}, Left | Top, Z{10});
  Lay(StatusTxt1, {150, 162, 490, 306}, Left | Top | Right | Bottom, Lables::New(), kRequesting,
      Z{11});
  Lay(Button1, {20, 190, 100, 22}, Left | Top, "Refresh", Z{12});
  Lay(ImageView1, {336, 55, 16, 16}, Left | Top, Z{13});
  ImageView1.SetPicture(pictures::edit_16x16());
  Lay(Button2, {385, 88, 199, 22}, Left | Top, "Restore factory settings", Z{14});
  Timer1.SetZIndex(15);
  Timer1.SetMode(ui::Timer::Mode::Multiple);
  Timer1.SetPeriod(1000ms);
  Lay(ProgressWheel1, {469, 122, 32, 32}, Left | Top, Z{16});
  ProgressWheel1.SetVisible(false);
  ProgressWheel1.SetEnabled(false);

  pwmpopup.SelectionChanged.Connect(this, &LightUnitStatus::pwmpopup_SelectionChanged);
  heatpopup.SelectionChanged.Connect(this, &LightUnitStatus::heatpopup_SelectionChanged);
  Button1.MouseDown.Connect(this, &LightUnitStatus::Button1_MouseDown);
  Button1.MouseUp.Connect(this, &LightUnitStatus::Button1_MouseUp);
  ImageView1.MouseUp.Connect(this, &LightUnitStatus::ImageView1_MouseUp);
  Button2.Action.Connect(this, &LightUnitStatus::Button2_Action);
  Timer1.Action.Connect(this, &LightUnitStatus::Timer1_Action);
  Timer1.Open.Connect(this, &LightUnitStatus::Timer1_Open);
  Open.Connect(this, &LightUnitStatus::Event_Open);
  Shown.Connect(this, &LightUnitStatus::Event_Shown);
  CloseEvent.Connect([this] { EndWait(); });
  // Comes last, so that the controls are laid out and the handlers connected when the open pass
  // runs.
  RunOpenPass();
}

LightUnitStatus::~LightUnitStatus() = default;

xml::Node LightUnitStatus::Unit() {
  const auto& panel = Session().MyLightUnit;
  return panel ? panel->UnitNode : xml::Node();
}

void LightUnitStatus::Event_Open() {
  EndWait();
  // Outside a browser event there is no answer to hold back.
  wait_.hold = ui::HoldAnswer(kHoldLimit);
  if (!wait_.hold) return;
  // This wait only delays the answer and asks nothing; a refresh started meanwhile ends it through
  // StartRefresh.
  wait_.timer = OneShot(kOpeningWait, [this] {
    if (const std::shared_ptr<ui::AnswerHold> hold = EndWait()) hold->Release();
  });
}

void LightUnitStatus::Event_Shown() {
  const xml::Node unit = Unit();
  if (!unit) return;
  macadr.SetText(MacWithHexPairs(unit.Attribute("mac")));
  ipnum.SetText(unit.Attribute("ip"));
  RefreshStatus();
}

void LightUnitStatus::RefreshStatus() {
  // The hold is taken after StartRefresh, whose EndWait would discard one set earlier. A request
  // that failed at once needs none, as its failure text is already set.
  if (StartRefresh()) wait_.hold = ui::HoldAnswer(kHoldLimit);
}

// Moving on waits_ makes a turn already posted for this wait stale. wait_ is emptied before the
// old timer and exchange are destroyed on return, and the hold is moved out so that it outlives
// them.
std::shared_ptr<ui::AnswerHold> LightUnitStatus::EndWait() {
  ++waits_;
  Wait ended = std::exchange(wait_, {});
  return std::move(ended.hold);
}

bool LightUnitStatus::StartRefresh() {
  StatusTxt1.SetText(kRequesting);
  // Must precede the capture of waits_ below, so that the number captured is that of the new wait.
  EndWait();
  try {
    // Joins the line of askers. The turn passes on inside the previous asker's end, which may be
    // another session's step: the view goes on from the loop.
    wait_.exchange = std::make_unique<LumivantaModule::StatusExchange>(
        [this, life = weak_from_this(), waits = waits_] {
          if (platform::EventLoop* loop = LumivantaModule::Module().Loop) {
            loop->Post([this, life, waits] {
              // The view's life is tested first, since waits_ may be read only while the view
              // exists. If a second refresh has moved waits_ from 5 to 6, the turn posted with 5
              // does nothing.
              if (life.lock() && waits_ == waits) TurnCame();
            });
          }
        });
    // Without the turn the view stays waiting and the callback above carries on; with it the
    // question goes out now, and only a failed Ask falls through to the failure below.
    if (!wait_.exchange->HasTurn() || Ask()) return true;
  } catch (const std::exception&) {
    // No unit socket: the request fails as a unit that does not answer.
  }
  EndWait();
  ShowStatus(std::nullopt, "", 0);
  return false;
}

bool LightUnitStatus::Ask() {
  try {
    const xml::Node unit = Unit();
    if (!unit) return false;
    // Kept from the moment of asking, because FillPopups reads the answer differently for dimmer
    // units.
    dim_unit_ = units::IsDimType(unit.Attribute("type"));
    // Only the asked unit's reply is taken.
    asked_at_ = platform::Microseconds();
    // The reply and the timer both lead to Answered; whichever comes first ends the wait and so
    // removes the other.
    wait_.exchange->Send(unit, LumivantaModule::StatusForm::Text, [this] { Answered(); });
    wait_.timer = OneShot(kAnswerLimit, [this] { Answered(); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void LightUnitStatus::TurnCame() {
  // Copied because EndWait below would otherwise take the last reference the view has. When the
  // question went out, wait_ simply keeps the hold for Answered.
  const std::shared_ptr<ui::AnswerHold> hold = wait_.hold;
  bool asked = false;
  const bool resumed = ContinueView(*this, hold, [&] {
    asked = Ask();
    if (!asked) ShowStatus(std::nullopt, "", 0);
  });
  if (resumed && asked) return;
  EndWait();
  if (hold) hold->Release();
}

void LightUnitStatus::Answered() {
  // Read before anything else, so that the view's own work is not counted in the answer time.
  const std::int64_t answered_at = platform::Microseconds();
  const std::optional<std::string> answer = wait_.exchange->TakeAnswer();
  // Copied before EndWait passes the exchange on, since this text lives in the shared module and
  // not in the view.
  const std::string status_data = LumivantaModule::Module().UDPResultData;
  // Half the round trip in seconds: 800,000 microseconds give 0.4.
  const double seconds = static_cast<double>(answered_at - asked_at_) * 0.5 / 1'000'000;
  const std::shared_ptr<ui::AnswerHold> hold = EndWait();
  ContinueView(*this, hold, [&] { ShowStatus(answer, status_data, seconds); });
  if (hold) hold->Release();
}

void LightUnitStatus::ShowStatus(const std::optional<std::string>& answer,
                                 const std::string& status_data, double seconds) {
  if (answer) {
    StatusTxt1.SetText("Responce received in " + AnswerSeconds(seconds) + " sec.\n" + *answer);
    FillPopups(status_data, dim_unit_);
    return;
  }
  StatusTxt1.SetText(kFailed);
  // Created only on the failure path, because FillPopups above has a guard of its own and the two
  // must not overlap.
  PopupGuard guard;
  pwmpopup.DeleteAllRows();
  heatpopup.DeleteAllRows();
}

// On a dimmer unit "240:2:75:1" gives base 240 and mode 1; the multiplier is 2 + 1 = 3, so row 3,
// "PWM signal @ 720 Hz", is selected, and 75 selects the default threshold. With mode 0 the "0-10V
// dimmer" row is selected instead.
void LightUnitStatus::FillPopups(const std::string& status_data, bool dim_unit) {
  std::vector<std::string> field = Split(status_data, ':');
  field.resize(4);  // a short text selects nothing rather than failing
  // Held to a range whose tenfold still fits: the daemon writes 240 or 480 here.
  const std::int64_t base =
      platform::SaturatedWholeNumber<std::int64_t>(core::Val(field[0]), 0, 1'000'000'000);
  const double mode = core::Val(field[3]);
  PopupGuard guard;
  pwmpopup.DeleteAllRows();
  if (dim_unit) {
    Label7.SetText("Operation mode");
    pwmpopup.AddRow("0-10V dimmer", "0");
    if (mode == 0) pwmpopup.SetListIndex(0);
    const std::string selected = std::to_string(WholeOf(field[1]) + 1);
    for (int k = 1; k <= 10; ++k) {
      pwmpopup.AddRow("PWM signal @ " + std::to_string(base * k) + " Hz", std::to_string(k));
      // The dimmer row added first has index 0, so k is both the tag and the index of its row.
      if (mode > 0 && std::to_string(k) == selected) pwmpopup.SetListIndex(k);
    }
  } else {
    for (int i = 0; i <= 9; ++i) {
      pwmpopup.AddRow(std::to_string(base * (i + 1)) + " Hz", std::to_string(i));
    }
    // The tag here is the multiplier less one, as the unit reports it, so the field is looked up
    // as text without the + 1 used above.
    pwmpopup.SetListIndex(pwmpopup.FindRowTag(field[1], ui::kIgnoringCase));
  }
  heatpopup.DeleteAllRows();
  for (int i = 0; i <= 40; ++i) {
    const std::string degrees = std::to_string(40 + i);
    heatpopup.AddRow(degrees + (i == 35 ? " \u00B0C (default)" : " \u00B0C"), degrees);
  }
  heatpopup.SetListIndex(heatpopup.FindRowTag(field[2], ui::kIgnoringCase));
}

// Ignores changes made under the guard and an empty selection, which has no tag to read. The tag
// plus one is sent: "720 Hz" at base 240 on a plain unit has tag 2 and sends 3, while the "0-10V
// dimmer" row sends 1.
void LightUnitStatus::pwmpopup_SelectionChanged() {
  if (Session().MouseIsDown == 22 || pwmpopup.ListIndex() < 0) return;
  LumivantaModule::SetPWMFrequency(WholeOf(pwmpopup.RowTag(pwmpopup.ListIndex())) + 1, Unit());
  AfterConfiguring();
}

void LightUnitStatus::heatpopup_SelectionChanged() {
  if (Session().MouseIsDown == 22 || heatpopup.ListIndex() < 0) return;
  // The tag is the temperature in degrees and is sent unchanged.
  LumivantaModule::SetTmax(WholeOf(heatpopup.RowTag(heatpopup.ListIndex())), Unit());
  AfterConfiguring();
}

void LightUnitStatus::AfterConfiguring() {
  EndWait();
  wait_.hold = ui::HoldAnswer(kHoldLimit);
  wait_.timer = OneShot(kSettleAfterConfiguring, [this] {
    // StartRefresh ends the current wait and its hold with it. This copy survives that and is put
    // into the new wait, so one held event covers both the settling time and the status request.
    const std::shared_ptr<ui::AnswerHold> hold = wait_.hold;
    bool waiting = false;
    if (ContinueView(*this, hold, [&] { waiting = StartRefresh(); }) && waiting) {
      wait_.hold = hold;
      return;
    }
    // Reached when the view could not go on or the request failed at once; the event's answer must
    // then go out now.
    EndWait();
    if (hold) hold->Release();
  });
}

void LightUnitStatus::Button1_MouseDown() {
  // Set on the press, because the answer to the release is held until the status is in and would
  // show this text too late.
  StatusTxt1.SetText(kRequesting);
}

void LightUnitStatus::Button1_MouseUp() {
  Session().MouseIsDown = 0;
  RefreshStatus();
}

void LightUnitStatus::ImageView1_MouseUp() {
  AdminSession& session = Session();
  // Throws where Unit() would return an empty node, so the dialog is not opened without a unit.
  if (!session.MyLightUnit) throw std::logic_error("no light unit is open");
  IPDialog& dialog = IPDialog::Of(session.LumivantaAdminPage());
  dialog.UnitNode = session.MyLightUnit->UnitNode;
  dialog.Show();
}

}  // namespace admin
