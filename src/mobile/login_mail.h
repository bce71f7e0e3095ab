// The e-mail account of the alarm store's `emails` element, as the mobile interface sends with
// it, and the client address its mails name.
#pragma once

#include <string>

#include "core/xml_document.h"
#include "platform/http_server_request.h"
#include "platform/smtp_client.h"

namespace mobile {

// Server `smtp`, port `port` (a number, truncated; 25 when no port can have it), user `un`, the
// deciphered `epw` ("" when it does not decipher). TLS from the first byte when `implicit_tls`,
// else STARTTLS when offered.
platform::SmtpServer MailAccount(const xml::Node& emails, bool implicit_tls);

// The client a login mail names: the proxy's "X-Real-IP" when given, else the connection's
// address. Only ever written into a mail body.
std::string MailClientAddress(const platform::HttpServerRequest& request);

// "X-Mailer" as the login mails write it: "Lumivanta Daemon" and the version with no blank.
inline constexpr const char* kLoginMailer = "Lumivanta Daemon2.2.2";

}  // namespace mobile
