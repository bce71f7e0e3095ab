#include "mobile/mail_account.h"

#include "core/krypt.h"
#include "core/text_values.h"
#include "platform/whole_number.h"

namespace mobile {

platform::SmtpServer MailAccount(const xml::Node& emails, bool implicit_tls) {
  platform::SmtpServer server;
  server.host = emails.Attribute("smtp");
  // A port no server can have falls back to the standard one, as the alarm mail does.
  server.port =
      platform::WholeNumber<int>(core::Val(emails.Attribute("port")), 1, 65535).value_or(25);
  server.user = emails.Attribute("un");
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
