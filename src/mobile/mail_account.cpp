/*
 * Turns the stored mail settings into the SMTP server description a mail is sent with, the caller
 * choosing between implicit TLS and a plain connection.
 */
#include "mobile/mail_account.h"

#include "core/krypt.h"
#include "core/text_values.h"

namespace mobile {

platform::SmtpServer MailAccount(const xml::Node& emails, bool implicit_tls) {
  platform::SmtpServer server;
  server.host = emails.Attribute("smtp");
  server.port = static_cast<int>(core::Val(emails.Attribute("port")));
  server.user = emails.Attribute("un");
  // A stored password that does not decrypt becomes an empty one; the caller gets no error.
  server.password = Krypt::DecryptFromHex(emails.Attribute("epw")).value_or("");
  server.security =
      implicit_tls ? platform::SmtpSecurity::kImplicitTls : platform::SmtpSecurity::kPlain;
  return server;
}

std::string MailClientAddress(const platform::HttpServerRequest& request) {
  const std::string& real_ip = request.Header("X-Real-IP");
  return real_ip.empty() ? request.remote_address : real_ip;
}

}  // namespace mobile
