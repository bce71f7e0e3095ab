// The HTTPS rows: the certificate subject, the self-signed certificate and the command line that
// starts the daemon with it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "admin/daemon/md_settings.h"
#include "admin/daemon/settings_rows.h"
#include "admin/page/admin_session.h"
#include "admin/page/held_wait.h"
#include "core/preference_store.h"
#include "platform/files.h"

namespace admin {

namespace {

// Making a 2048-bit key takes seconds on a small machine; the outcome comes later than this only
// when something is wrong, and then the press is answered without it.
constexpr auto kCertificateLimit = std::chrono::seconds(60);

// "Enabled" only when the web server really serves HTTPS there: the port alone is the default.
bool HttpsOn443() {
  const AdminServices& services = Session().Services();
  return services.SSLPort == 443 && services.ServesHttps;
}

// The HTTPS hint (CreateCheckLumivantaDaemon_sh).
std::string HttpsHint() {
  const std::string folder = platform::ToShellPath(KTRModule::prefsFolder());
  return "To activate HTTPS on port 8433 please restart LumivantaDaemon with the \""
         " --SecurePort=8433 --certificate=" +
         folder + "/LumivantaDaemon.crt\" option like this:\n\n" +
         "/path/to/LumivantaDaemon --SecurePort=8433 --certificate=" + folder +
         "/LumivantaDaemon.crt --Port=8080";
}

}  // namespace

void MDSettings::CNFld_Open() {
  CNFld.SetText(KTRModule::GetPrefsValue(core::prefs_keys::SSLcnf));
}

void MDSettings::CNFld_MouseDown() {
  ui::MsgBox("DO NOT change the text in this field unless you know what you are doing!");
  CNFld.SetEnabled(true);
}

void MDSettings::Label7_Open() {
  Label7.SetText(HttpsOn443() ? "HTTPS encrypted access is enabled on port 443"
                              : "Activate HTTPS encrypted access on port 443");
}

void MDSettings::UpdateBtn2_Open() {
  UpdateBtn2.SetCaption(HttpsOn443() ? "De-activate HTTPS access" : "Activate HTTPS access");
}

void MDSettings::UpdateBtn2_Action() {
  KTRModule::SetPrefsValue(core::prefs_keys::SSLcnf, CNFld.Text());
  ui::MsgBox(HttpsHint());
}

void MDSettings::UpdateBtn3_Action() {
  const std::string subject = CNFld.Text();
  KTRModule::SetPrefsValue(core::prefs_keys::SSLcnf, subject);
  // openssl runs in the background; the press's answer brings its outcome.
  std::shared_ptr<ui::AnswerHold> hold = ui::HoldAnswer(kCertificateLimit);
  MakeSelfSignedCertificateInBackground(
      KTRModule::prefsFolder(), subject,
      [this, life = weak_from_this(), hold, subject](std::optional<std::string> failure) {
        if (life.expired()) return;
        ContinueView(*this, hold, [&] {
          if (failure) {
            ui::MsgBox("The SSL certificate could not be created: " + *failure);
            return;
          }
          ui::MsgBox("A new self signed SSL certificate with the Comon Name " + subject +
                     " was created successfully.");
          ui::MsgBox(HttpsHint());
        });
      });
}

}  // namespace admin
