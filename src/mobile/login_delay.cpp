#include "mobile/login_delay.h"

#include <algorithm>
#include <utility>

#include "core/preference_store.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/mail_account.h"
#include "mobile/mobile_context.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace mobile {
namespace {

constexpr std::int64_t kWaitTurnUs = 1'000'000;

// The alert names the client as the proxy reports it, else the connection's address. The
// password that was tried stays out of the mail.
void SendFailedLoginAlert(MobileRequest& page) {
  if (KTRModule::GetPrefsValue("NotifyFailedLogins") != "1") return;
  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "emails");
  if (!emails) return;
  const std::string recovery = emails.Attribute("recovery");
  if (recovery.empty()) return;
  const std::string& real_ip = page.request.Header("X-Real-IP");
  const std::string& client = real_ip.empty() ? page.request.remote_address : real_ip;
  platform::MailMessage message;
  message.from = recovery;
  message.to = {recovery};
  message.subject = "Lumivanta Alert! - Failed Login Attempt";
  message.body = "A failed login attempt was made from " + client + "\r\n";
  message.headers = {{"X-Mailer", kLoginMailer}};
  page.context.SendMail(MailAccount(emails, core::Val(emails.Attribute("ssl")) != 0),
                        std::move(message));
}

}  // namespace

std::optional<WrongPWDelay::Entry> WrongPWDelay::Find(const std::string& client) const {
  const auto found = entries_.find(client);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void WrongPWDelay::Store(const std::string& client, Entry entry, std::int64_t now_us) {
  std::erase_if(entries_, [now_us](const auto& item) {
    return item.second.until_us + kForgetAfter.count() < now_us;
  });
  entries_[client] = entry;
}

void WrongPWDelay::Remove(const std::string& client) {
  entries_.erase(client);
}

std::string DelayKey(const MobileRequest& page) {
  return page.request.remote_address;
}

void FailedLogin(MobileRequest& page) {
  SendFailedLoginAlert(page);
  WrongPWDelay& table = page.context.wrong_pw_delay;
  const std::string key = DelayKey(page);
  const std::int64_t start = platform::Microseconds();
  const std::optional<WrongPWDelay::Entry> entry = table.Find(key);
  if (!entry) {
    table.Store(key, {start, table.Size() > 50 ? 1 : 0}, start);
    return;
  }
  for (std::int64_t now = start; entry->until_us > now; now = platform::Microseconds()) {
    const std::int64_t turn = std::min(entry->until_us - now, kWaitTurnUs);
    platform::SleepUnlocked(std::chrono::milliseconds((turn + 999) / 1000));
  }
  const std::int64_t count = entry->count + 1;
  const std::int64_t now = platform::Microseconds();
  table.Store(key, {now + count * page.context.timings.failed_login_step.count(), count}, now);
}

}  // namespace mobile
