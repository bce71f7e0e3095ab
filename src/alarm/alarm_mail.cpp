/*
 * Turns the alarm store's mail settings into an account, builds messages from it and sends them.
 * The account is read once and can serve several messages, each sent with its own time limit.
 */
#include "alarm/alarm_mail.h"

#include <syslog.h>

#include <chrono>

#include "core/mail_account.h"

namespace LumivantaModule {

std::optional<AlarmMailAccount> ReadAlarmMailAccount(const xml::Node& emails,
                                                     const AlarmServices& services) {
  AlarmMailAccount account;
  account.from = emails.Attribute("from");
  if (emails.Attribute("smtp").empty() || emails.Attribute("port").empty() || account.from.empty())
    return std::nullopt;
  account.server = core::StoredMailServer(emails);
  // Must follow the assignment above, which replaces the whole server entry.
  account.server.ca_file = services.SmtpCaFile;
  return account;
}

platform::MailMessage AlarmMailMessage(const AlarmMailAccount& account, const std::string& subject,
                                       const std::string& body, const std::string& version) {
  platform::MailMessage message;
  message.from = account.from;
  message.subject = subject;
  message.body = body;
  message.headers = {{"X-Mailer", "Lumivanta Daemon " + version}};
  return message;
}

platform::MailResult SendAlarmMail(const AlarmMailAccount& account,
                                   const platform::MailMessage& message, std::int64_t checks,
                                   std::int64_t& mailcounter) {
  mailcounter = checks;
  // A copy, so that this message's time limit does not stay in the caller's account.
  platform::SmtpServer server = account.server;
  // The last of the checks comes checks - 1 seconds after sending started.
  server.time_limit = std::chrono::seconds(checks > 1 ? checks - 1 : 1);
  const platform::MailResult result = platform::SendMailUnlocked(server, message);
  if (!result.ok) {
    mailcounter = 0;
    // No one waits for an alarm mail: the reason goes where the installer can find it.
    syslog(LOG_WARNING, "An alarm e-mail to %s could not be sent: %s", account.server.host.c_str(),
           result.error.c_str());
  }
  // Handed back after a failure too, so the caller can leave out its spoken confirmation.
  return result;
}

}  // namespace LumivantaModule
