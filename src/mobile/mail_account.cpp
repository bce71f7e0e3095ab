#include "mobile/mail_account.h"

#include "core/krypt.h"
#include "core/text_values.h"

namespace mobile {

platform::SmtpServer MailAccount(const xml::Node& emails, bool implicit_tls) {
  platform::SmtpServer server;
  server.host = emails.Attribute("smtp");
  server.port = static_cast<int>(core::Val(emails.Attribute("port")));
  server.user = emails.Attribute("un");
  server.password = Krypt::DecryptFromHex(emails.Attribute("epw")).value_or("");
  server.security =
      implicit_tls ? platform::SmtpSecurity::kImplicitTls : platform::SmtpSecurity::kPlain;
  return server;
}

}  // namespace mobile
