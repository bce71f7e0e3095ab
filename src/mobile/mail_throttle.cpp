/*
 * Limits mails to one per key and interval by remembering when each key's last one was allowed.
 */
#include "mobile/mail_throttle.h"

namespace mobile {

bool MailThrottle::Due(const std::string& key, std::int64_t now_us,
                       std::chrono::microseconds interval) {
  // Run-out keys go first, so a key still present means its interval is running.
  std::erase_if(sent_us_,
                [&](const auto& entry) { return now_us - entry.second >= interval.count(); });
  if (sent_us_.contains(key)) return false;
  sent_us_.emplace(key, now_us);
  return true;
}

}  // namespace mobile
