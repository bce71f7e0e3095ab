// What the login mails (failed login, password recovery) have in common: the client address they
// name and the mailer they write.
#pragma once

#include <string>

#include "platform/http_server/request.h"

namespace mobile {

// The client a mail names: the connection's address; the proxy's "X-Real-IP" only on a connection
// from this machine (the remote-access tunnel's side), since anyone can send the header. Only
// ever written into a mail body or the system log.
std::string MailClientAddress(const platform::HttpServerRequest& request);

// "X-Mailer" as the login mails write it: "Lumivanta Daemon" and the version with no blank.
inline constexpr const char* kLoginMailer = "Lumivanta Daemon2.2.2";

}  // namespace mobile
