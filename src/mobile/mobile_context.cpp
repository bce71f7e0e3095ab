#include "mobile/mobile_context.h"

#include <syslog.h>

#include "platform/background_jobs.h"

namespace mobile {

MobileContext::MobileContext(LumivantaModule::State& state, MobileHooks hooks_in)
    : module(state), hooks(std::move(hooks_in)) {}

void MobileContext::SendMail(platform::SmtpServer server, platform::MailMessage message) const {
  if (hooks.SendMail) return hooks.SendMail(std::move(server), std::move(message));
  platform::RunInBackground([server = std::move(server), message = std::move(message)] {
    const platform::MailResult result = platform::SendMail(server, message);
    // No one waits for these mails: the reason goes where the installer can find it.
    if (!result.ok) {
      syslog(LOG_WARNING, "An e-mail to %s could not be sent: %s", server.host.c_str(),
             result.error.c_str());
    }
  });
}

}  // namespace mobile
