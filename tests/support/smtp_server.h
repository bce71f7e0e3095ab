// A real mail server for tests: tests/support/smtp_sink.py (aiosmtpd) on a free loopback port,
// with its own certificate, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace testsupport {

struct ReceivedAttachment {
  std::string file_name;
  std::string content_type;
  std::string bytes;  // decoded
};

struct ReceivedMail {
  std::string mail_from;  // envelope
  std::vector<std::string> rcpt_tos;
  bool authenticated = false;
  std::vector<std::pair<std::string, std::string>> headers;  // decoded values
  std::string text;                                          // the text/plain part(s)
  std::vector<ReceivedAttachment> attachments;
  std::string raw;  // the message as it arrived

  // The first header of that name (case ignored), "" when there is none.
  std::string Header(const std::string& name) const;
};

class SmtpTestServer {
 public:
  enum class Mode { kPlain, kStartTls, kImplicitTls };

  // Starts the server and waits until it listens; throws when it cannot. With a user name it
  // asks for AUTH (LOGIN or PLAIN) with these credentials.
  explicit SmtpTestServer(Mode mode, std::string user = "", std::string password = "");
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int Port() const { return port_; }
  // The server's certificate, to trust as a private CA.
  std::string CaFile() const { return certificate_.certificate.string(); }

  // The messages received so far, in order of arrival.
  std::vector<ReceivedMail> Messages() const;
  // Waits until at least `count` messages arrived; false after `limit`.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  TempFolder folder_;
  TestCertificate certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace testsupport
