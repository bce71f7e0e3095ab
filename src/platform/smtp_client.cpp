/*
 * Turns a mail message into a MIME mail and hands it to libcurl for one blocking SMTP transfer.
 * SendMail does the work in order: it refuses texts that would break a header, builds the
 * recipient and header lists and the MIME parts, sets the transfer's options and runs it. Failures
 * it detects come back as text in the result's error. The other two senders only choose where that
 * blocking call runs: with the module lock given up, or on a background job that posts the result
 * to an event loop.
 */
#include "platform/smtp_client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/background_jobs.h"
#include "platform/clock.h"
#include "platform/curl_handle.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"

namespace platform {
namespace {

// A line break inside a header value would end that header and start another one. NUL counts too,
// since texts passed on as C strings would be cut there.
bool HasLineBreak(const std::string& text) {
  // The length 3 is needed: without it the string would stop at the NUL and search for CR and LF
  // only.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Accepts bytes 33 to 126 except the colon, which would end the name early. Unsigned, so the bytes
// of UTF-8 letters compare as 128 and up.
bool IsHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    if (c <= ' ' || c >= 127 || c == ':') return false;
  }
  return true;
}

// The first reason `message` cannot go out as it is, or "".
std::string Refusal(const MailMessage& message) {
  // The body is not checked, as line breaks belong there.
  if (HasLineBreak(message.from)) return "the sender holds a line break";
  for (const auto& to : message.to) {
    if (HasLineBreak(to)) return "a recipient holds a line break";
  }
  if (HasLineBreak(message.subject)) return "the subject holds a line break";
  for (const auto& [name, value] : message.headers) {
    if (!IsHeaderName(name)) return "a header name is not valid";
    if (HasLineBreak(value)) return "the header " + name + " holds a line break";
  }
  for (const auto& attachment : message.attachments) {
    if (HasLineBreak(attachment.file_name)) return "an attachment name holds a line break";
  }
  return "";
}

// The subject as it may appear in a header: plain ASCII as it is, anything else as an RFC 2047
// encoded word.
std::string EncodeSubject(const std::string& subject) {
  bool ascii = true;
  for (const unsigned char c : subject) ascii &= c < 128;
  if (ascii) return subject;
  // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL: 5 bytes
  // need 8 + 1 = 9. The resize below drops the NUL again.
  std::string encoded(4 * ((subject.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(subject.data()),
                                     static_cast<int>(subject.size()));
  encoded.resize(length);
  return "=?UTF-8?B?" + encoded + "?=";
}

// Text lines end in CRLF on the wire; the QP encoder would otherwise encode a bare LF as "=0A".
std::string WithCrLf(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gains a CR: "a\nb" becomes "a\r\nb", while an existing "\r\n" stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  return lines;
}

std::string DateHeader() {
  const std::time_t now = LocalNow().epoch;
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

std::string ServerUrl(const SmtpServer& server) {
  std::string host = server.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const char* scheme = server.security == SmtpSecurity::kImplicitTls ? "smtps://" : "smtp://";
  return scheme + host + ":" + std::to_string(server.port);
}

// With a user name set, encryption is required even for a plain server, so the password is never
// sent in the clear. Only a plain server without a login may go on unencrypted when STARTTLS is
// not offered.
long TlsUse(const SmtpServer& server) {
  if (server.security != SmtpSecurity::kPlain || !server.user.empty()) return CURLUSESSL_ALL;
  return CURLUSESSL_TRY;
}

}  // namespace

// The port decides between the two kinds of TLS: on kImplicitTlsPort the connection is encrypted
// from the start, on any other port it is upgraded by STARTTLS. Fields not set here keep their
// defaults.
SmtpServer ServerForAccount(SmtpAccount account) {
  SmtpServer server;
  server.host = std::move(account.host);
  server.port = account.port;
  server.user = std::move(account.user);
  server.password = std::move(account.password);
  if (!account.use_tls) {
    server.security = SmtpSecurity::kPlain;
  } else if (account.port == kImplicitTlsPort) {
    server.security = SmtpSecurity::kImplicitTls;
  } else {
    server.security = SmtpSecurity::kStartTls;
  }
  return server;
}

// Blocks until the transfer ends or its time limit passes.
MailResult SendMail(const SmtpServer& server, const MailMessage& message) {
  MailResult result;
  if (result.error = Refusal(message); !result.error.empty()) return result;
  curl::Easy easy = curl::NewEasy();
  if (!easy) {
    result.error = "cannot start a transfer";
    return result;
  }
  CURL* handle = easy.get();

  std::string to_line;
  curl::Slist recipients;
  bool lists_ok = true;
  for (const auto& to : message.to) {
    // Each recipient goes into two places: this list is the envelope that decides delivery, the
    // "To" line is only what the reader sees.
    lists_ok &= curl::Append(recipients, to);
    to_line += (to_line.empty() ? "" : ", ") + to;
  }
  curl::Slist headers;
  lists_ok &= curl::Append(headers, "Date: " + DateHeader());
  lists_ok &= curl::Append(headers, "From: " + message.from);
  lists_ok &= curl::Append(headers, "To: " + to_line);
  lists_ok &= curl::Append(headers, "Subject: " + EncodeSubject(message.subject));
  for (const auto& [name, value] : message.headers) {
    lists_ok &= curl::Append(headers, name + ": " + value);
  }

  curl::Mime mime(curl_mime_init(handle));
  // Failed appends are gathered in lists_ok and checked once here, before anything is sent, so a
  // mail never leaves with a recipient or header missing.
  if (!lists_ok || !mime) {
    result.error = "out of memory";
    return result;
  }
  const std::string body = WithCrLf(message.body);
  curl_mimepart* text = curl_mime_addpart(mime.get());
  // libcurl copies the data, so the part does not depend on `body` afterwards.
  curl_mime_data(text, body.data(), body.size());
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  for (const auto& attachment : message.attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, attachment.bytes.data(), attachment.bytes.size());
    curl_mime_type(part, "image/jpeg");
    curl_mime_filename(part, attachment.file_name.c_str());
    curl_mime_encoder(part, "base64");
  }

  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_URL, ServerUrl(server).c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(handle, CURLOPT_USE_SSL, TlsUse(server));
  if (!server.verify_certificates) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!server.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, server.ca_file.c_str());
  if (!server.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, server.password.c_str());
  }
  const long limit_ms =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, server.time_limit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, message.from.c_str());
  // libcurl keeps only pointers to the two lists and the MIME tree, so their owners must live
  // until the transfer is over.
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    result.ok = true;
  } else if (code == CURLE_USE_SSL_FAILED) {
    // Said plainly, as the installer must know why a login was never sent.
    result.error = "the mail server offers no encryption (STARTTLS)";
  } else {
    result.error = curl::ErrorText(code, detail);
  }
  return result;
}

// Both arguments are read while the lock is given up, so they must not refer to state that other
// threads change under it.
MailResult SendMailUnlocked(const SmtpServer& server, const MailMessage& message) {
  return Unlocked([&] { return SendMail(server, message); });
}

void SendMailAsync(EventLoop& loop, SmtpServer server, MailMessage message,
                   std::function<void(MailResult)> completion) {
  // The job owns the server, message and completion, as the caller may have returned long before
  // the transfer ends.
  RunInBackground([loop = loop.MakePoster(), server = std::move(server),
                   message = std::move(message), completion = std::move(completion)] {
    MailResult result = SendMail(server, message);
    // Posted rather than called here, so the completion runs on the loop and not on the background
    // job. An empty completion is allowed.
    loop.Post([completion, result = std::move(result)] {
      if (completion) completion(result);
    });
  });
}

}  // namespace platform
