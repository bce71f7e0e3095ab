// Status forwarding (the socket on UDP port 6060 and the URL reports go to) and the input
// takeover options.
#include <string>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/settings_rows.h"
#include "admin/page/admin_session.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace admin {

namespace keys = core::prefs_keys;
using KTRModule::GetPrefsValue;
using KTRModule::SetPrefsValue;

void MDSettings::EventFWPopup_SelectionChanged() {
  AdminSession& session = Session();
  // While the guard is set, the selection comes from code and not from a person, so forwarding is
  // neither switched nor stored.
  if (session.MouseIsDown == kLoadingGuard) return;
  LumivantaModule::State& module = LumivantaModule::Module();
  const int row = EventFWPopup.ListIndex();
  if (row == 1) {
    EventFWURLfld.SetEnabled(true);
    LumivantaModule::StartStatusForwarding(GetPrefsValue(keys::efwurl), row);
    // The start reports no result; a missing socket afterwards is the sign that it failed.
    if (!module.MyReporterSock1) {
      // Port 6060 is taken: forwarding stays off, and so does its stored choice.
      ui::MsgBox("Status reporting could not be switched on: UDP port 6060 is in use.");
      // The guard keeps the return to row 0 from being handled as a choice of its own, which would
      // stop forwarding and store 0.
      session.MouseIsDown = kLoadingGuard;
      EventFWPopup.SetListIndex(0);
      session.MouseIsDown = 0;
      EventFWURLfld.SetEnabled(false);
      return;
    }
  } else if (row == 0) {
    EventFWURLfld.SetEnabled(false);
    LumivantaModule::StopStatusForwarding();
  }
  SetPrefsValue(keys::efw, std::to_string(row));
}

void MDSettings::EventFWURLfld_TextChanged() {
  // Typing only enables the button; the URL is stored when Button4 is pressed.
  Button4.SetEnabled(true);
}

void MDSettings::Button4_Action() {
  SetPrefsValue(keys::efwurl, EventFWURLfld.Text());
  // A running forwarder takes the new URL without a restart. When forwarding is off there is none,
  // and the stored URL is read at the next start.
  if (auto& forwarder = LumivantaModule::Module().MyReporterSock1)
    forwarder->SpitDestination = GetPrefsValue(keys::efwurl);
  Button4.SetEnabled(false);
}

void MDSettings::PopupMenu1_Shown() {
  // The row is set before the list is enabled, because the selection handler ignores a disabled
  // list and so does not store the value again.
  PopupMenu1.SetListIndex(static_cast<int>(LumivantaModule::Module().iptakeoverbtns));
  PopupMenu1.SetEnabled(true);
}

void MDSettings::PopupMenu1_SelectionChanged() {
  if (!PopupMenu1.Enabled()) return;
  const int row = PopupMenu1.ListIndex();
  // A negative row means that nothing is selected, so the stored choice stays.
  if (row < 0) return;
  LumivantaModule::Module().iptakeoverbtns = row;
  SetPrefsValue(keys::iptakeoverbtns, std::to_string(row));
  // The two conflict options can be changed only while a takeover row above 0 is chosen; row 0
  // disables them but keeps their values.
  ConflictCheckbox.SetEnabled(row > 0);
  ConflictCheckbox1.SetEnabled(row > 0);
}

void MDSettings::ConflictCheckbox_Shown() {
  const std::string stored = GetPrefsValue(keys::ManualConflict);
  // The box shows the opposite of the stored value: "1" or nothing stored leaves it unticked, "0"
  // ticks it.
  ConflictCheckbox.SetValue(!(stored == "1" || stored.empty()));
  if (core::Val(GetPrefsValue(keys::iptakeoverbtns)) > 0) ConflictCheckbox.SetEnabled(true);
}

void MDSettings::ConflictCheckbox_ValueChanged() {
  if (!ConflictCheckbox.Enabled()) return;
  const bool prevent = ConflictCheckbox.Value();
  // Turns the box back into the stored sense: ticked stores "0" and sets the module's flag to
  // false, so the running daemon and the next start agree.
  SetPrefsValue(keys::ManualConflict, prevent ? "0" : "1");
  LumivantaModule::Module().ManualConflict = !prevent;
}

void MDSettings::ConflictCheckbox1_Shown() {
  // This option is stored as shown, so nothing stored means unticked. The value is again set
  // before the box is enabled.
  ConflictCheckbox1.SetValue(GetPrefsValue(keys::ManualConflictBroadcast) == "1");
  if (core::Val(GetPrefsValue(keys::iptakeoverbtns)) > 0) ConflictCheckbox1.SetEnabled(true);
}

void MDSettings::ConflictCheckbox1_ValueChanged() {
  if (!ConflictCheckbox1.Enabled()) return;
  const bool broadcast = ConflictCheckbox1.Value();
  SetPrefsValue(keys::ManualConflictBroadcast, broadcast ? "1" : "0");
  LumivantaModule::Module().ManualConflictBroadcast = broadcast;
}

}  // namespace admin
