#include "mobile/mobile_context.h"

#include "platform/background_jobs.h"

namespace mobile {

MobileContext::MobileContext(LumivantaModule::State& state, MobileHooks hooks_in)
    : module(state), hooks(std::move(hooks_in)) {}

void MobileContext::SendMail(platform::SmtpServer server, platform::MailMessage message) const {
  if (hooks.SendMail) return hooks.SendMail(std::move(server), std::move(message));
  platform::RunInBackground([server = std::move(server), message = std::move(message)] {
    platform::SendMail(server, message);
  });
}

}  // namespace mobile
