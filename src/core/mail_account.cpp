/*
 * Turns the text fields of a mail account into server settings, with fallbacks for a bad port or
 * password.
 */
#include "core/mail_account.h"

#include "core/krypt.h"
#include "core/text_values.h"
#include "platform/whole_number.h"

namespace core {

// The range is checked after parsing, so "0" and "70000" both give 25.
int MailPort(std::string_view text) {
  return platform::WholeNumber<int>(Val(text), 1, 65535).value_or(25);
}

platform::SmtpServer StoredMailServer(const xml::Node& emails) {
  return platform::ServerForAccount({
      .host = emails.Attribute("smtp"),
      .port = MailPort(emails.Attribute("port")),
      .use_tls = Val(emails.Attribute("ssl")) != 0,
      .user = emails.Attribute("un"),
      .password = Krypt::DecryptFromHex(emails.Attribute("epw")).value_or(""),
  });
}

}  // namespace core
