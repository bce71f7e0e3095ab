/*
 * Gives pages their shared services: sending mail without waiting, and the login store. Logins
 * loads the store at first use and rechecks it when the preferences have changed, so callers
 * should fetch it anew and not keep the reference across requests.
 */
#include "mobile/mobile_context.h"

#include <syslog.h>

#include "core/preference_store.h"
#include "mobile/login_level.h"
#include "platform/background_jobs.h"
#include "platform/clock.h"

namespace mobile {

MobileContext::MobileContext(LumivantaModule::State& state, MobileHooks hooks_in)
    : module(state), hooks(std::move(hooks_in)) {}

void MobileContext::SendMail(platform::SmtpServer server, platform::MailMessage message) const {
  if (hooks.SendMail) return hooks.SendMail(std::move(server), std::move(message));
  // The job may outlive this call, so it owns the server and the message.
  platform::RunInBackground([server = std::move(server), message = std::move(message)] {
    const platform::MailResult result = platform::SendMail(server, message);
    // No one waits for these mails: the reason goes where the installer can find it.
    if (!result.ok) {
      syslog(LOG_WARNING, "An e-mail to %s could not be sent: %s", server.host.c_str(),
             result.error.c_str());
    }
  });
}

LoginStore& MobileContext::Logins() {
  const std::time_t now = platform::LocalNow().epoch;
  if (!logins_) {
    // The folder must be known before the path of the logins file is built from it.
    if (KTRModule::prefsFolder().empty()) KTRModule::InnitiatePrefs();
    logins_changes_ = KTRModule::PrefsChangeCount();
    logins_.emplace(KTRModule::prefsFolder() / kLoginsFileName, LoginSeal, now);
  } else if (KTRModule::PrefsChangeCount() != logins_changes_) {
    // Noting the new count makes DropEnded run once per change, not at every call.
    logins_changes_ = KTRModule::PrefsChangeCount();
    logins_->DropEnded(now);
  }
  return *logins_;
}

}  // namespace mobile
