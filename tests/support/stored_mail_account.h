// Writes a mail account into a store's `emails` element as the settings views keep it, for the
// senders that read it from there.
#pragma once

#include <string>

#include "core/krypt.h"
#include "core/xml_document.h"
#include "platform/smtp_client.h"

namespace testsupport {

// Needs a preference folder for the cipher key (XDG_CONFIG_HOME of the test's own).
inline void StoreMailAccount(const xml::Node& emails, const platform::SmtpAccount& account) {
  emails.SetAttribute("smtp", account.host);
  emails.SetAttribute("port", std::to_string(account.port));
  emails.SetAttribute("ssl", account.use_tls ? "1" : "0");
  emails.SetAttribute("un", account.user);
  emails.SetAttribute("epw", Krypt::EncryptToHex(account.password).value());
}

}  // namespace testsupport
