// Mails that anyone can make the daemon send (a failed login, a recovery request, a look at the
// cameras) go at most once per interval for each key, so a flood of requests cannot become a
// flood of mails. Memory only; used under the module lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace mobile {

class MailThrottle {
 public:
  // True when a mail for `key` may go at `now_us` (platform::Microseconds), which starts that
  // key's next interval; false while the interval of its last mail runs. Keys whose interval has
  // run out are forgotten, so the table holds only the mails of the last interval.
  bool Due(const std::string& key, std::int64_t now_us, std::chrono::microseconds interval);

 private:
  std::map<std::string, std::int64_t> sent_us_;
};

}  // namespace mobile
