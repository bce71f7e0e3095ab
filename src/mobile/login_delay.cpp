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

std::optional<DelayEntry> FindDelay(const WrongPWDelayTable& table, const std::string& client) {
  const auto found = table.find(client);
  if (found == table.end()) return std::nullopt;
  const std::string& text = found->second;
  const std::size_t colon = text.find(':');
  return DelayEntry{static_cast<std::int64_t>(core::Val(text.substr(0, colon))),
                    colon == std::string::npos
                        ? 0
                        : static_cast<std::int64_t>(core::Val(text.substr(colon + 1)))};
}

void StoreDelay(WrongPWDelayTable& table, const std::string& client, DelayEntry entry,
                std::int64_t now_us) {
  std::erase_if(table, [&](const auto& item) {
    const auto old = FindDelay(table, item.first);
    return old->until_us + kForgetDelayAfter.count() < now_us;
  });
  table[client] = std::to_string(entry.until_us) + ":" + std::to_string(entry.count);
}

std::string DelayKey(const MobileRequest& page) {
  return page.request.remote_address;
}

void FailedLogin(MobileRequest& page) {
  SendFailedLoginAlert(page);
  WrongPWDelayTable& table = page.context.module.WrongPWDelay;
  const std::string key = DelayKey(page);
  const std::int64_t start = platform::Microseconds();
  const std::optional<DelayEntry> entry = FindDelay(table, key);
  if (!entry) {
    StoreDelay(table, key, {start, table.size() > 50 ? 1 : 0}, start);
    return;
  }
  for (std::int64_t now = start; entry->until_us > now; now = platform::Microseconds()) {
    const std::int64_t turn = std::min(entry->until_us - now, kWaitTurnUs);
    platform::SleepUnlocked(std::chrono::milliseconds((turn + 999) / 1000));
  }
  const std::int64_t count = entry->count + 1;
  const std::int64_t now = platform::Microseconds();
  StoreDelay(table, key, {now + count * page.context.timings.failed_login_step.count(), count},
             now);
}

}  // namespace mobile
