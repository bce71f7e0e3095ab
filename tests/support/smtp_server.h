// A real mail server for tests: tests/support/smtp_sink.py (aiosmtpd) on a free loopback port,
// with its own certificate, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/smtp_client.h"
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

  // Starts the server and waits until it listens, on `port` (0: a free one); throws when it
  // cannot. With a user name it asks for AUTH (LOGIN or PLAIN) with these credentials; a plain
  // server offers that login in clear but takes mail without it.
  explicit SmtpTestServer(Mode mode, std::string user = "", std::string password = "",
                          int port = 0);
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int Port() const { return port_; }
  // The server's certificate, to trust as a private CA.
  std::string CaFile() const { return certificate_.certificate.string(); }

  // The messages received so far, in order of arrival.
  std::vector<ReceivedMail> Messages() const;
  // The AUTH commands that arrived over a connection without TLS.
  std::vector<std::string> LoginsInClear() const;
  // Waits until at least `count` messages arrived; false after `limit`.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  TempFolder folder_;
  TestCertificate certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The mail servers and account settings every sender of the daemon is tried with: the account's
// TLS box on and off, against a server with TLS from the first byte on port 465 (the test's own
// namespace lets it bind there), one with STARTTLS and a plain one offering its login in clear.
struct TlsBoxCase {
  const char* what;
  bool use_tls;  // the box
  SmtpTestServer::Mode server;
  bool login;      // the account has a user name and password
  bool delivered;  // else refused because the server offers no encryption
};
inline constexpr TlsBoxCase kTlsBoxCases[] = {
    {"box on, port 465", true, SmtpTestServer::Mode::kImplicitTls, true, true},
    {"box on, STARTTLS", true, SmtpTestServer::Mode::kStartTls, true, true},
    {"box on, no encryption, no login", true, SmtpTestServer::Mode::kPlain, false, false},
    {"box off, STARTTLS offered", false, SmtpTestServer::Mode::kStartTls, true, true},
    {"box off, no encryption, login", false, SmtpTestServer::Mode::kPlain, true, false},
    {"box off, no encryption, no login", false, SmtpTestServer::Mode::kPlain, false, true},
};
inline constexpr const char* kTlsBoxUser = "lumi@example.test";
inline constexpr const char* kTlsBoxPassword = "s3cret:pass";
inline constexpr const char* kNoEncryption = "the mail server offers no encryption (STARTTLS)";

// One server of each kind for kTlsBoxCases, all trusting the account kTlsBoxUser.
class TlsBoxServers {
 public:
  TlsBoxServers();
  SmtpTestServer& For(SmtpTestServer::Mode mode);
  // The certificates of both TLS servers in one file, for a sender to trust.
  std::string CaFile() const { return (folder_ / "ca.pem").string(); }

 private:
  TempFolder folder_;
  SmtpTestServer implicit_tls_;
  SmtpTestServer start_tls_;
  SmtpTestServer plain_;
};

// Tries one sender of the daemon with every case of kTlsBoxCases. `send` sends one mail with
// the account (127.0.0.1, the case's server, its box and login) trusting `ca_file`, and returns
// the failure the sender reports for it, "" when none. A delivered case must arrive, logged in
// exactly when the account has a login; a refused one must arrive nowhere and say why. No server
// may ever see a login in clear.
void ExpectTlsBoxMeaning(const std::function<std::string(const platform::SmtpAccount& account,
                                                         const std::string& ca_file)>& send);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace testsupport
