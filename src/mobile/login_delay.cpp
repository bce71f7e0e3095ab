/*
 * Makes a client wait longer after each failed login, using the module's WrongPWDelay table of
 * "until:count" texts keyed by remote address. PasswordTurn is to be asked before a password is
 * checked, and FailedLogin called after one proved wrong; it also sends the alert mail.
 */
#include "mobile/login_delay.h"

#include <syslog.h>

#include <utility>

#include "core/mail_account.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/login_mail.h"
#include "mobile/mobile_context.h"
#include "platform/clock.h"
#include "platform/whole_number.h"

namespace mobile {
namespace {

// The password that was tried stays out of the mail.
void SendFailedLoginAlert(MobileRequest& page) {
  if (KTRModule::GetPrefsValue("NotifyFailedLogins") != "1") return;
  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "emails");
  if (!emails) return;
  const std::string recovery = emails.Attribute("recovery");
  if (recovery.empty()) return;
  const std::string client = MailClientAddress(page.request);
  // The empty key makes all clients share one interval, so failures from many addresses do not
  // each bring a mail.
  if (!page.context.failed_login_mails.Due({}, platform::Microseconds(),
                                           page.context.timings.failed_login_mail_interval)) {
    syslog(LOG_NOTICE, "A failed login attempt was made from %s (its alert mail held back)",
           client.c_str());
    return;
  }
  platform::MailMessage message;
  message.from = recovery;
  message.to = {recovery};
  message.subject = "Lumivanta Alert! - Failed Login Attempt";
  message.body = "A failed login attempt was made from " + client + "\r\n";
  message.headers = {{"X-Mailer", kLoginMailer}};
  page.context.SendMail(core::StoredMailServer(emails), std::move(message));
}

DelayEntry ParseDelay(const std::string& text) {
  // "5000:2" gives until 5000 and count 2. Without a colon the whole text is the time and the
  // count is 0.
  const std::size_t colon = text.find(':');
  const auto whole = [](std::string_view part) {
    return platform::SaturatedWholeNumber<std::int64_t>(core::Val(part));
  };
  return DelayEntry{
      whole(std::string_view(text).substr(0, colon)),
      colon == std::string::npos ? 0 : whole(std::string_view(text).substr(colon + 1))};
}

}  // namespace

std::optional<DelayEntry> FindDelay(const WrongPWDelayTable& table, const std::string& client) {
  const auto found = table.find(client);
  if (found == table.end()) return std::nullopt;
  return ParseDelay(found->second);
}

void StoreDelay(WrongPWDelayTable& table, const std::string& client, DelayEntry entry,
                std::int64_t now_us) {
  // Each store first drops the entries whose delay ended more than kForgetDelayAfter ago, so their
  // clients start again without a count.
  std::erase_if(table, [&](const auto& item) {
    return ParseDelay(item.second).until_us + kForgetDelayAfter.count() < now_us;
  });
  table[client] = std::to_string(entry.until_us) + ":" + std::to_string(entry.count);
}

std::string DelayKey(const MobileRequest& page) {
  return page.request.remote_address;
}

// True means the password may be checked now. On false exactly one field is set by this call:
// password_waits_until_us when the request has a place to be held in, password_refused_for when
// the allowance is used up.
bool PasswordTurn(MobileRequest& page) {
  const std::string key = DelayKey(page);
  const std::optional<DelayEntry> entry = FindDelay(page.context.module.WrongPWDelay, key);
  const std::int64_t now = platform::Microseconds();
  if (!entry || entry->until_us <= now) return true;
  // A request that waited before keeps its place while it waits again: another request of its
  // client failed meanwhile and moved the delay on.
  if (!page.held_place) page.held_place = page.context.held_answers.Take(key);
  if (!page.held_place) {
    page.password_refused_for = std::chrono::microseconds(entry->until_us - now);
    return false;
  }
  page.password_waits_until_us = entry->until_us;
  return false;
}

void FailedLogin(MobileRequest& page) {
  SendFailedLoginAlert(page);
  WrongPWDelayTable& table = page.context.module.WrongPWDelay;
  const std::string key = DelayKey(page);
  const std::int64_t now = platform::Microseconds();
  const std::optional<DelayEntry> entry = FindDelay(table, key);
  if (!entry) {
    // A first failure is stored as already run out, so the next try is not delayed. With more than
    // 50 entries in the table the count starts at 1, and the second failure costs two steps
    // instead of one.
    StoreDelay(table, key, {now, table.size() > 50 ? 1 : 0}, now);
    return;
  }
  // PasswordTurn let this one be checked only once the delay had run out.
  const std::int64_t count = entry->count + 1;
  // The delay grows by one step per failure and runs from now: counts 1, 2 and 3 give one, two and
  // three steps.
  StoreDelay(table, key, {now + count * page.context.timings.failed_login_step.count(), count},
             now);
}

}  // namespace mobile
