// The mail account of the alarm store and the sending of one alarm e-mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "alarm/alarm_properties.h"
#include "core/xml_document.h"
#include "platform/smtp_client.h"

namespace LumivantaModule {

struct AlarmMailAccount {
  platform::SmtpServer server;
  std::string from;
};

// The daemon's mail account (core::StoredMailServer) and its sender `from`; nullopt when `smtp`,
// `port` or `from` is empty.
std::optional<AlarmMailAccount> ReadAlarmMailAccount(const xml::Node& emails,
                                                     const AlarmServices& services);

// A message from the account with the "X-Mailer" header of this version.
platform::MailMessage AlarmMailMessage(const AlarmMailAccount& account, const std::string& subject,
                                       const std::string& body, const std::string& version);

// Sends the message within `checks` checks one second apart (the first at once), with the
// module lock released while it waits. `mailcounter` ends at the checks left. A failure is also
// logged.
platform::MailResult SendAlarmMail(const AlarmMailAccount& account,
                                   const platform::MailMessage& message, std::int64_t checks,
                                   std::int64_t& mailcounter);

}  // namespace LumivantaModule
