#include "mobile/mobile_context.h"

#include "platform/background_jobs.h"

namespace mobile {

MobileContext::MobileContext(LumivantaModule::State& state, MobileHooks hooks_in)
    : module(state), hooks(std::move(hooks_in)) {}

std::int64_t MobileContext::AppLanguage() const {
  return hooks.AppLanguage ? hooks.AppLanguage() : 0;
}

std::int64_t MobileContext::iptakeoverbtns() const {
  return hooks.iptakeoverbtns ? hooks.iptakeoverbtns() : 0;
}

bool MobileContext::ManualConflict() const {
  return hooks.ManualConflict && hooks.ManualConflict();
}

bool MobileContext::MonitorCamAxs() const {
  return hooks.MonitorCamAxs && hooks.MonitorCamAxs();
}

std::chrono::system_clock::time_point MobileContext::StartupTime() const {
  return hooks.StartupTime ? hooks.StartupTime() : created;
}

void MobileContext::SendMail(platform::SmtpServer server, platform::MailMessage message) const {
  if (hooks.SendMail) return hooks.SendMail(std::move(server), std::move(message));
  platform::RunInBackground([server = std::move(server), message = std::move(message)] {
    platform::SendMail(server, message);
  });
}

}  // namespace mobile
