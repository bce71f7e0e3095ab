// The SMTP client: one message with text and JPEG attachments, sent over TLS with a login.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class EventLoop;

struct MailAttachment {
  std::string file_name;
  std::string bytes;  // sent as image/jpeg
};

struct MailMessage {
  std::string from;             // an address; also the envelope sender
  std::vector<std::string> to;  // addresses; also the envelope recipients
  std::string subject;
  std::string body;                                          // plain text, UTF-8
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers ("X-Mailer", ...)
  std::vector<MailAttachment> attachments;
};

enum class SmtpSecurity {
  // TLS from the first byte (usually port 465).
  kImplicitTls,
  // STARTTLS required: a server without it gets no message.
  kStartTls,
  // STARTTLS when the server offers it, else plain text. With a user name set, TLS is required
  // all the same, so a password never travels in clear.
  kPlain,
};

struct SmtpServer {
  std::string host;
  int port = 25;
  SmtpSecurity security = SmtpSecurity::kStartTls;
  std::string user;  // empty: no login
  std::string password;
  bool verify_certificates = true;
  std::string ca_file;  // a private CA's certificate (PEM); empty: the system's
  std::chrono::milliseconds time_limit{60000};
};

// The daemon's mail account as the installer fills it in. Every mail is sent with the server
// ServerForAccount makes of it, so that its "Use TLS (SSL)" box means the same for each.
struct SmtpAccount {
  std::string host;
  int port = 25;
  bool use_tls = false;  // the box
  std::string user;      // empty: no login
  std::string password;
};

// The port on which the box means TLS from the first byte; on any other, STARTTLS.
inline constexpr int kImplicitTlsPort = 465;

// Box on: TLS required, from the first byte on kImplicitTlsPort and by STARTTLS on any other.
// Box off: STARTTLS when offered, plain otherwise, and a login only ever over TLS.
SmtpServer ServerForAccount(SmtpAccount account);

struct MailResult {
  bool ok = false;
  std::string error;
};

// Sends `message` and waits for the server's acceptance. Blocks for up to the time limit: call
// it with the module lock released (SendMailUnlocked). A header value (from, recipients, subject,
// extra headers, file names) holding CR or LF is refused before anything is sent.
MailResult SendMail(const SmtpServer& server, const MailMessage& message);

// SendMail with the module lock released for the wait, when this thread holds it.
MailResult SendMailUnlocked(const SmtpServer& server, const MailMessage& message);

// Sends on a background worker and then calls `completion` on `loop`, under the module lock.
// If the loop has ended by the time the sending is done, `completion` never runs.
void SendMailAsync(EventLoop& loop, SmtpServer server, MailMessage message,
                   std::function<void(MailResult)> completion);

}  // namespace platform
