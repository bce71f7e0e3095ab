// The daemon's one mail account as the alarm store and the settings views hold it (text fields),
// turned into the server every mail is sent with.
#pragma once

#include <string_view>

#include "core/xml_document.h"
#include "platform/smtp_client.h"

namespace core {

// A port field as typed or stored ("2525", "465.9"): its whole number, 25 when no port can have
// it.
int MailPort(std::string_view text);

// The store's `emails` element: server `smtp`, port `port`, the TLS box `ssl` (ticked by any
// number but 0, as the settings views show it), login `un` with the deciphered `epw` ("" when it
// does not decipher).
platform::SmtpServer StoredMailServer(const xml::Node& emails);

}  // namespace core
